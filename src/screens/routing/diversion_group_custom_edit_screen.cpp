/*
 * Builds a page that edits one custom group found by name in ServerManager's custom set. setupUi
 * copies the group's match lists into text fields and its any/all flag into logic_, and from then
 * on the widgets and logic_ hold the edits. A picker button runs a file dialog or a list screen
 * and merges the answer into its field's text. The done button gathers the field texts and hands
 * them to DiversionGroupCustomEdit::save, and the page closes only when that does not refuse. The
 * widget arrays are indexed by the field's enum value, with null for hidden fields. The coroutines
 * hold a QPointer to the page and check it after a wait before touching the page again.
 */
#include "screens/routing/diversion_group_custom_edit_screen.h"

#include <qcoro/qcoroprocess.h>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "settings_kit/multi_select_screen.h"
#include "stores/diversion_group_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

namespace {

using EditField = DiversionEditField;

// fitFieldHeight adds one to this for its upper limit, so a field grows to seven line heights at
// most and then scrolls.
constexpr int kVisibleLines = 6;

// The labels without a text key read the same in every language.
QString fieldLabel(EditField field, const Translations& t)
{
    // There is no default case, so a compiler that warns about enum switches can point at a field
    // added without a label.
    switch (field) {
        case EditField::ruleSetBuildIn:
            return QStringLiteral("Rule Set(build-in)");
        case EditField::ruleSet:
            return QStringLiteral("Rule Set");
        case EditField::processName:
            return t.meta.processName();
        case EditField::processPath:
            return t.meta.processPath();
        case EditField::processDir:
            return t.meta.processDir();
        case EditField::domainSuffix:
            return t.meta.domainSuffix();
        case EditField::domain:
            return t.meta.domain();
        case EditField::domainKeyword:
            return t.meta.domainKeyword();
        case EditField::domainRegex:
            return t.meta.domainRegex();
        case EditField::ipCidr:
            return QStringLiteral("IP Cidr");
        case EditField::networkType:
            return QStringLiteral("Network Type");
        case EditField::network:
            return QStringLiteral("Network");
        case EditField::wifiSsid:
            return QStringLiteral("WIFI SSID");
        case EditField::wifiBssid:
            return QStringLiteral("WIFI BSSID");
        case EditField::port:
            return t.meta.port();
        case EditField::portRange:
            return t.meta.portRange();
        case EditField::protocol:
            return QStringLiteral("Protocol");
    }
    return {};
}

// Example entries shown in an empty field, one per line. setupUi counts the line breaks to size
// the field, so a longer hint also makes the field taller.
const char* fieldHint(EditField field)
{
    switch (field) {
        case EditField::ruleSetBuildIn:
            return "geosite:fackbook\ngeoip:fackbook\nacl:Fackbook";
        case EditField::ruleSet:
            return "https://example.com/rules/ads.srs\nhttps://example.com/rules/ads.json";
        case EditField::processName:
            return "chrome.exe\nTelegram.exe";
        case EditField::processPath:
            return "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\n"
                   "C:\\Program Files\\Telegram Desktop\\Telegram.exe";
        case EditField::processDir:
            return "C:\\Program Files\\Google\\\nC:\\Program Files\\Telegram Desktop\\";
        case EditField::domainSuffix:
            return ".example.com\n.example.org";
        case EditField::domain:
            return "www.example.com\nexample.org";
        case EditField::domainKeyword:
            return "example\nvideo";
        case EditField::domainRegex:
            // Each doubled backslash is C++ escaping, so the first example appears on screen as
            // ^stun\..+ with a single one.
            return "^stun\\..+\n^.+\\.example\\.com$";
        case EditField::ipCidr:
            return "178.0.55.32/32\n2001:4860:4860::8888/128";
        case EditField::networkType:
            return "wifi\ncellular\nethernet\nother";
        case EditField::network:
            return "tcp\nudp\nicmp";
        case EditField::wifiSsid:
            return "My WIFI\nWifi ssid";
        case EditField::wifiBssid:
            return "00:00:00:00:00:00\n0f:0f:0f:0f:0f:0f";
        case EditField::port:
            return "443\n53";
        case EditField::portRange:
            return ":3500\n4500:\n20000:25000";
        case EditField::protocol:
            return "quic\nhttp";
    }
    return "";
}

// Keep this in step with the switch in runPicker. A field listed here without a case there would
// get a button that does nothing when tapped.
bool hasPicker(EditField field)
{
    switch (field) {
        case EditField::ruleSetBuildIn:
        case EditField::processName:
        case EditField::processPath:
        case EditField::processDir:
        case EditField::networkType:
        case EditField::network:
        case EditField::wifiSsid:
        case EditField::wifiBssid:
        case EditField::protocol:
            return true;
        default:
            return false;
    }
}

// As tall as its hint or its lines, two to six lines, so nothing shown is cut and long lists scroll.
void fitFieldHeight(QPlainTextEdit* edit, int hintLines)
{
    // The hint is drawn below the theme's padding, so an empty field gives it one more line.
    const int hint = edit->document()->isEmpty() ? hintLines + 1 : hintLines;
    // blockCount counts entered lines, not wrapped ones, and is 1 for an empty document. With a
    // four-line hint, an empty field gets 5 lines, one entry gives max(4, 1) = 4, and twenty
    // entries are cut to 7.
    const int lines = std::clamp(std::max(hint, edit->document()->blockCount()), 2, kVisibleLines + 1);
    // Text lines alone are not the whole height: the document margin and the frame each count
    // twice, for top and bottom, and 4 pixels are added on top.
    const int margins = int(edit->document()->documentMargin() * 2) + edit->frameWidth() * 2 +
                        edit->contentsMargins().top() + edit->contentsMargins().bottom() + 4;
    edit->setFixedHeight(lines * edit->fontMetrics().lineSpacing() + margins);
}

// Order and duplicates pass through unchanged, and an empty list gives an empty result.
QList<MultiSelectScreenDateItem> itemsOf(const QStringList& values)
{
    QList<MultiSelectScreenDateItem> items;
    for (const QString& value : values)
        items.append({value, value, std::nullopt});
    return items;
}

// Wraps a ready list as a task, because the list screen's loader has to return one. The list is
// taken by value so that it lives in the coroutine's frame and not in the caller's.
QCoro::Task<QList<MultiSelectScreenDateItem>> fixedItems(QStringList values)
{
    co_return itemsOf(values);
}

// The active Wi-Fi network as NetworkManager reports it (fields split at unescaped colons).
QCoro::Task<std::pair<QString, QString>> systemWifi()
{
    // The process lives in the coroutine's frame, so it stays alive across both waits and is
    // destroyed when the coroutine ends.
    QProcess process;
    auto running =
        qCoro(process).start(QStringLiteral("nmcli"),
                             {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("ACTIVE,SSID,BSSID"),
                              QStringLiteral("dev"), QStringLiteral("wifi")});
    // False when nmcli could not be started, for example because it is not installed. The empty
    // pair then leads to a picker with no entries.
    const bool started = co_await std::move(running);
    if (!started)
        co_return {};
    // The wait is limited to three seconds and its result is not looked at: the output that has
    // arrived by then is what gets parsed.
    auto finishing = qCoro(process).waitForFinished(std::chrono::seconds(3));
    co_await std::move(finishing);
    // In terse mode nmcli puts a backslash before a colon inside a value, which matters for every
    // BSSID. The line yes:Cafe\:1:0A\:1B\:2C\:3D\:4E\:5F becomes the three parts yes, Cafe:1 and
    // 0A:1B:2C:3D:4E:5F.
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        QStringList parts;
        QString part;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size()) {
                // Stepping over the backslash adds the next character as plain text, so an escaped
                // colon never reaches the separator test. A backslash at the very end of the line
                // has nothing to escape and is kept.
                part += line[++i];
            } else if (line[i] == QLatin1Char(':')) {
                parts.append(std::exchange(part, QString()));
            } else {
                part += line[i];
            }
        }
        // The last value has no colon after it, so it is added here. An empty line gives a single
        // empty part and fails the size test below.
        parts.append(part);
        // The first active row wins, and the remaining rows are not parsed.
        if (parts.size() >= 3 && parts[0] == QLatin1String("yes"))
            co_return std::make_pair(parts[1], parts[2]);
    }
    co_return {};
}

// One replaceable source shared by all instances of the page. While it holds no function,
// runPicker asks the system through systemWifi.
DiversionGroupCustomEditScreen::WifiSource& wifiSource()
{
    static DiversionGroupCustomEditScreen::WifiSource source;
    return source;
}

// Takes at most one quote off each end, then trims, so blanks just inside the quotes go too: "Home
// " in quotes becomes Home. A lone quote is removed by the first test and leaves an empty string.
QString unquotedSsid(QString ssid)
{
    if (ssid.endsWith(QLatin1Char('"')))
        ssid.chop(1);
    if (ssid.startsWith(QLatin1Char('"')))
        ssid.remove(0, 1);
    return ssid.trimmed();
}

}  // namespace

// The given source stays in force for every later page until it is replaced or resetForTest is
// called.
void DiversionGroupCustomEditScreen::setWifiSourceForTest(WifiSource source)
{
    wifiSource() = std::move(source);
}

void DiversionGroupCustomEditScreen::resetForTest()
{
    // An empty function makes runPicker fall back to systemWifi.
    wifiSource() = {};
}

DiversionGroupCustomEditScreen::DiversionGroupCustomEditScreen(QString groupName,
                                                               DiversionGroupCustomEditOptions options)
    : groupName_(std::move(groupName)), options_(std::move(options))
{
    setObjectName(QStringLiteral("DiversionGroupCustomEditScreen"));
}

// If no group has the name, the header, tip and choice row are still built, but no field is, and
// neither radio button gets checked.
void DiversionGroupCustomEditScreen::setupUi()
{
    // The group and its texts first: the rows exist only when the group does.
    for (const auto& group : ServerManager::getDiversionCustomGroup()->groups) {
        // The first group with the name is taken. Its values are copied, so edits do not touch the
        // group before saving.
        if (group->name == groupName_) {
            groupFound_ = true;
            startTexts_ = DiversionGroupCustomEdit::startTexts(*group, options_);
            logic_ = group->or_ ? LogicOperations::or_ : LogicOperations::and_;
            break;
        }
    }

    header_ = new PageHeader(this);
    auto* done = new GlyphButton(Icon::done, 26);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFixedSize(50, 30);
    // The returned task is dropped, but a QCoro coroutine runs on without it. That is why
    // onTapSave has to check whether the page still exists after waiting.
    connect(done, &QToolButton::clicked, this, [this] { onTapSave(); });
    header_->setAction(done);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("editTip"));
    tip_->setWordWrap(true);
    tip_->setContentsMargins(16, 4, 16, 8);
    RenderUtils::setColorRole(tip_, ColorRole::muted);
    layout->addWidget(tip_);

    logicRow_ = new QWidget(this);
    logicRow_->setObjectName(QStringLiteral("logicRow"));
    auto* logicLayout = new QHBoxLayout(logicRow_);
    logicLayout->setContentsMargins(16, 0, 16, 6);
    logicLabel_ = new QLabel(logicRow_);
    orChoice_ = new QRadioButton(QStringLiteral("OR"), logicRow_);
    orChoice_->setObjectName(QStringLiteral("orChoice"));
    andChoice_ = new QRadioButton(QStringLiteral("AND"), logicRow_);
    andChoice_->setObjectName(QStringLiteral("andChoice"));
    // A QButtonGroup is exclusive by default, so choosing one of the two clears the other.
    auto* choices = new QButtonGroup(logicRow_);
    choices->addButton(orChoice_);
    choices->addButton(andChoice_);
    // clicked comes from the user only, unlike toggled. The setChecked calls in render therefore
    // do not lead back into setState.
    connect(orChoice_, &QRadioButton::clicked, this,
            [this] { setState([this] { logic_ = LogicOperations::or_; }); });
    connect(andChoice_, &QRadioButton::clicked, this,
            [this] { setState([this] { logic_ = LogicOperations::and_; }); });
    logicLayout->addWidget(logicLabel_);
    logicLayout->addSpacing(12);
    logicLayout->addWidget(orChoice_);
    logicLayout->addWidget(andChoice_);
    logicLayout->addStretch(1);
    // Hiding the row does not drop the value: logic_ keeps what was read from the group and still
    // goes to save.
    logicRow_->setVisible(options_.showLogicOperation);
    layout->addWidget(logicRow_);

    auto* scroll =
        new PageBody(this, QStringLiteral("fieldScroll"),
                     {.margins = {16, 4, 16, 16}, .spacing = 12, .vertical = Qt::ScrollBarAlwaysOn});
    QWidget* content = scroll->content();
    QVBoxLayout* column = scroll->column();
    if (groupFound_) {
        // The enum's order is also the order of the fields on the page, and its values name the
        // widgets, such as field_0 and picker_0.
        for (int i = 0; i < kDiversionEditFieldCount; ++i) {
            const auto which = EditField(i);
            // A hidden field leaves its slots in labels_, fields_ and pickers_ null, which the
            // later loops and runPicker test for.
            if (!options_.values[size_t(i)])
                continue;
            auto* label = new QLabel(content);
            labels_[size_t(i)] = label;
            column->addWidget(label);
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* edit = new QPlainTextEdit(content);
            edit->setObjectName(QStringLiteral("field_%1").arg(i));
            // Tab moves to the next widget instead of putting a tab character into an entry.
            edit->setTabChangesFocus(true);
            edit->setPlaceholderText(QString::fromUtf8(fieldHint(which)));
            edit->setPlainText(startTexts_[size_t(i)]);
            const int hintLines = int(QString::fromUtf8(fieldHint(which)).count(QLatin1Char('\n'))) + 1;
            // The text was set before textChanged is connected, so the first height has to be
            // worked out by hand.
            fitFieldHeight(edit, hintLines);
            // The field itself is the context object, so the connection ends together with the
            // field that the lambda points to.
            connect(edit, &QPlainTextEdit::textChanged, edit,
                    [edit, hintLines] { fitFieldHeight(edit, hintLines); });
            fields_[size_t(i)] = edit;
            row->addWidget(edit, 1);
            if (hasPicker(which)) {
                auto* pick = new GlyphButton(Icon::chevronForward, 22, content);
                pick->setObjectName(QStringLiteral("picker_%1").arg(i));
                pick->setFixedSize(36, 36);
                connect(pick, &QToolButton::clicked, this, [this, which] { onTapPicker(which); });
                pickers_[size_t(i)] = pick;
                row->addWidget(pick, 0, Qt::AlignVCenter);
            }
            column->addLayout(row);
        }
    }
    scroll->end();
    layout->addWidget(scroll, 1);
}

void DiversionGroupCustomEditScreen::initState()
{
}

// Refreshes the translated texts and the radio buttons only. The text fields are left alone, so a
// repaint after setState keeps what the user has typed.
void DiversionGroupCustomEditScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(groupName_);
    RenderUtils::setText(tip_, texts->DiversionGroupCustomEditScreen.setDiversionRule());
    RenderUtils::setText(logicLabel_, texts->meta.logicOperation());
    if (groupFound_) {
        orChoice_->setChecked(logic_ == LogicOperations::or_);
        andChoice_->setChecked(logic_ == LogicOperations::and_);
    }
    for (int i = 0; i < kDiversionEditFieldCount; ++i)
        if (labels_[size_t(i)])
            RenderUtils::setText(labels_[size_t(i)], fieldLabel(EditField(i), *texts));
}

QCoro::Task<> DiversionGroupCustomEditScreen::onTapPicker(DiversionEditField which)
{
    QPointer<DiversionGroupCustomEditScreen> self(this);
    auto picking = runPicker(which);
    const std::optional<QStringList> picked = co_await std::move(picking);
    // Nothing changes if the page has gone, the picker was cancelled or the answer is empty.
    // Confirming an empty selection therefore does not clear the field.
    if (!self || !self->mounted() || !picked || picked->isEmpty())
        co_return;
    QPlainTextEdit* edit = field(which);
    if (edit)
        edit->setPlainText(DiversionGroupCustomEdit::mergePicked(edit->toPlainText(), *picked));
}

// Gives the values to merge, or nullopt for a cancelled picker, a hidden field or a field without
// a picker. The file and folder cases answer directly, while the others only set a title and a
// loader and share the list screen opened at the end.
QCoro::Task<std::optional<QStringList>> DiversionGroupCustomEditScreen::runPicker(DiversionEditField which)
{
    QPointer<DiversionGroupCustomEditScreen> self(this);
    const auto texts = context().texts();
    QPlainTextEdit* edit = field(which);
    if (!edit)
        co_return std::nullopt;
    // The field's current entries, read before any wait. Shared ownership keeps the list alive for
    // as long as the coroutine or the list screen holds it.
    auto selected =
        std::make_shared<QStringList>(DiversionGroupCustomEdit::convertToList(edit->toPlainText()));
    QString title;
    MultiSelectScreen::Loader loader;
    switch (which) {
        case EditField::processName:
        case EditField::processPath: {
            auto picking =
                FileDialogs::openFile(context(), fieldLabel(which, *texts), {QStringLiteral("exe")});
            const std::optional<QString> path = co_await std::move(picking);
            if (!path)
                co_return std::nullopt;
            // A process name is only the last part of the path: /opt/app/chrome.exe gives
            // chrome.exe for processName and stays whole for processPath.
            co_return QStringList{which == EditField::processName ? QFileInfo(*path).fileName() : *path};
        }
        case EditField::processDir: {
            auto picking = FileDialogs::openFolder(context(), texts->meta.processDir());
            const std::optional<QString> path = co_await std::move(picking);
            if (!path)
                co_return std::nullopt;
            co_return QStringList{*path};
        }
        case EditField::ruleSetBuildIn: {
            title = QStringLiteral("Rule Set(build-in)");
            // Put together once per page and then reused. The prefix keeps codes apart that occur
            // in more than one of the three lists.
            if (!builtInCodes_) {
                QStringList codes;
                for (const QString& code : RulesetCodesUtils::siteCodes())
                    codes.append(QStringLiteral("geosite:") + code);
                for (const QString& code : RulesetCodesUtils::ipCodes())
                    codes.append(QStringLiteral("geoip:") + code);
                for (const QString& code : RulesetCodesUtils::aclCodes())
                    codes.append(QStringLiteral("acl:") + code);
                builtInCodes_ = codes;
            }
            const QStringList codes = *builtInCodes_;
            // The loader captures its own copy of the codes, so it does not depend on the page
            // staying alive.
            loader = [codes] { return fixedItems(codes); };
            break;
        }
        case EditField::networkType:
            title = QStringLiteral("Network Type");
            loader = [] {
                return fixedItems({QStringLiteral("wifi"), QStringLiteral("cellular"),
                                   QStringLiteral("ethernet"), QStringLiteral("other")});
            };
            break;
        case EditField::network:
            title = QStringLiteral("Network");
            loader = [] {
                return fixedItems({QStringLiteral("tcp"), QStringLiteral("udp"), QStringLiteral("icmp")});
            };
            break;
        case EditField::protocol:
            title = QStringLiteral("Protocol");
            loader = [] {
                return fixedItems({QStringLiteral("http"), QStringLiteral("tls"), QStringLiteral("quic"),
                                   QStringLiteral("stun"), QStringLiteral("dns"),
                                   QStringLiteral("bittorrent"), QStringLiteral("dtls"),
                                   QStringLiteral("ssh"), QStringLiteral("rdp")});
            };
            break;
        case EditField::wifiSsid:
        case EditField::wifiBssid: {
            title = which == EditField::wifiSsid ? QStringLiteral("WIFI SSID") : QStringLiteral("WIFI BSSID");
            auto asking = wifiSource() ? wifiSource()() : systemWifi();
            const std::pair<QString, QString> wifi = co_await std::move(asking);
            // The query may have taken seconds, and context() is used again below, so a page
            // closed in the meantime has to stop here.
            if (!self || !self->mounted())
                co_return std::nullopt;
            const QString value =
                which == EditField::wifiSsid ? unquotedSsid(wifi.first) : wifi.second.trimmed();
            // An unknown network gives an empty list instead of one blank row that could be
            // picked.
            const QStringList values = value.isEmpty() ? QStringList() : QStringList{value};
            loader = [values] { return fixedItems(values); };
            break;
        }
        default:
            co_return std::nullopt;
    }
    auto opening = MultiSelectScreen::open(context(), title, loader, selected);
    const std::optional<QVariant> answer = co_await std::move(opening);
    if (!answer)
        co_return std::nullopt;
    // A QVariant that holds no list converts to an empty one, which onTapPicker ignores.
    co_return answer->toStringList();
}

QCoro::Task<> DiversionGroupCustomEditScreen::onTapSave()
{
    // A second tap during a running save is dropped. The flag is set before the first wait, so two
    // saves from this page cannot overlap.
    if (saving_)
        co_return;
    QPointer<DiversionGroupCustomEditScreen> self(this);
    DiversionEditTexts texts;
    // The texts are copied before the wait, so typing during the save does not change what is
    // saved. Hidden fields keep their default entry in texts, and options_ goes along to save.
    for (int i = 0; i < kDiversionEditFieldCount; ++i)
        if (fields_[size_t(i)])
            texts[size_t(i)] = fields_[size_t(i)]->toPlainText();
    saving_ = true;
    auto saving = DiversionGroupCustomEdit::save(groupName_, options_, texts, logic_);
    const DiversionGroupCustomEdit::SaveOutcome outcome = co_await std::move(saving);
    if (!self || !self->mounted())
        co_return;
    // Cleared before the refusal is shown, so the user can correct the entry and tap done again.
    saving_ = false;
    // A refused save leaves the page open with all its text and tells the user why.
    if (outcome.kind == DiversionGroupCustomEdit::SaveOutcome::Kind::refused) {
        auto alert = DialogUtils::showAlertDialog(context(), outcome.message);
        co_await std::move(alert);
        co_return;
    }
    if (navigator())
        navigator()->close(this);
}
