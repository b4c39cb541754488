// The YAML reader of the Clash import: libyaml's event parser builds the same node tree yaml-cpp's own
// loader would, several times faster on large profiles. Scalars carry yaml-cpp's tags ("?" plain, "!"
// quoted or block, the resolved tag when one is written) and plain null words become null nodes, so the
// model's readers see no difference.
#include <yaml.h>

#include <QHash>
#include <string>
#include <vector>

#include "import/clash_yaml_import_steps.h"

namespace {

// Deeper documents are refused, so hostile nesting cannot exhaust the stack of a later reader.
constexpr std::size_t kClashYamlMaxDepth = 512;

bool clashYamlIsNullWord(const char* value, std::size_t length)
{
    const std::string_view text(value, length);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

YAML::Mark clashYamlMark(const yaml_mark_t& mark)
{
    YAML::Mark out;
    out.pos = int(mark.index);
    out.line = int(mark.line);
    out.column = int(mark.column);
    return out;
}

struct ClashYamlFrame {
    YAML::Node node;
    bool map = false;
    YAML::Node key;
    bool haveKey = false;
};

class ClashYamlParser {
public:
    explicit ClashYamlParser(const std::string& text)
    {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~ClashYamlParser() { yaml_parser_delete(&parser_); }
    ClashYamlParser(const ClashYamlParser&) = delete;
    ClashYamlParser& operator=(const ClashYamlParser&) = delete;

    YAML::Node load()
    {
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser_, &event))
                throw YAML::ParserException(clashYamlMark(parser_.problem_mark),
                                            parser_.problem ? parser_.problem : "invalid document");
            // The event is freed on every road, a fault thrown from its handling included.
            const struct EventRelease {
                yaml_event_t* event;
                ~EventRelease() { yaml_event_delete(event); }
            } release{&event};
            const bool done = handle(event);
            if (done)
                return root_;
        }
    }

private:
    // Answers true once the first document is complete or the stream ends.
    bool handle(const yaml_event_t& event)
    {
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                return true;
            case YAML_SCALAR_EVENT: {
                const auto& s = event.data.scalar;
                const char* value = reinterpret_cast<const char*>(s.value);
                const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
                const bool null = plain && !s.tag && clashYamlIsNullWord(value, s.length);
                YAML::Node node =
                    null ? YAML::Node(YAML::NodeType::Null) : YAML::Node(std::string(value, s.length));
                if (!null)
                    node.SetTag(s.tag   ? std::string(reinterpret_cast<const char*>(s.tag))
                                : plain ? "?"
                                        : "!");
                remember(s.anchor, node);
                attach(node, event);
                return false;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool map = event.type == YAML_MAPPING_START_EVENT;
                if (stack_.size() >= kClashYamlMaxDepth)
                    throw YAML::ParserException(clashYamlMark(event.start_mark),
                                                "document nested too deeply");
                YAML::Node node(map ? YAML::NodeType::Map : YAML::NodeType::Sequence);
                const yaml_char_t* anchor =
                    map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
                remember(anchor, node);
                // Attached while still empty, so its children join the document's memory one by one.
                attach(node, event);
                stack_.push_back({node, map, {}, false});
                return false;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!stack_.empty())
                    stack_.pop_back();
                return false;
            case YAML_ALIAS_EVENT: {
                const auto found =
                    anchors_.constFind(QByteArray(reinterpret_cast<const char*>(event.data.alias.anchor)));
                if (found == anchors_.constEnd())
                    throw YAML::ParserException(clashYamlMark(event.start_mark),
                                                "the referenced anchor is not defined");
                attach(*found, event);
                return false;
            }
            default:
                return false;
        }
    }

    void remember(const yaml_char_t* anchor, const YAML::Node& node)
    {
        if (anchor)
            anchors_.insert(QByteArray(reinterpret_cast<const char*>(anchor)), node);
    }

    // Handles are rebound with `reset`: assigning to a handle would overwrite the node it stands for.
    void attach(const YAML::Node& node, const yaml_event_t& event)
    {
        if (stack_.empty()) {
            root_.reset(node);
            return;
        }
        ClashYamlFrame& top = stack_.back();
        if (!top.map) {
            top.node.push_back(node);
            return;
        }
        if (!top.haveKey) {
            // Keys that are lists or maps are kept like any other; the readers look only at text keys.
            top.key.reset(node);
            top.haveKey = true;
            return;
        }
        (void)event;
        top.node.force_insert(top.key, node);
        top.haveKey = false;
    }

    yaml_parser_t parser_;
    std::vector<ClashYamlFrame> stack_;
    QHash<QByteArray, YAML::Node> anchors_;
    YAML::Node root_{YAML::NodeType::Null};
};

}  // namespace

YAML::Node ClashYamlImportSteps::load(const std::string& text)
{
    ClashYamlParser parser(text);
    return parser.load();
}
