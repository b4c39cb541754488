#!/usr/bin/env python3
"""Turns the English text table into typed C++ accessors.

The table is a flat JSON object from key path to text template, in catalogue order. Templates know
three kinds of pieces besides literal text:
  {name}        a parameter (letters and digits, starting with a letter)
  {@key.path}   the current text of another key of the same language
  {{ and }}     a literal brace
The generated header gives one class per section with one accessor per key, so a misspelt key or a
missing parameter is a compile error. The generated source holds the catalogue (key paths and
parameter names in order) that the runtime checks every language table against.
"""

import argparse
import json
import re
import sys

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace",
    "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected",
    "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof",
    "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual",
    "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "import", "module", "signals", "slots",
    "emit", "foreach", "forever",
    # names the generated classes use themselves
    "locale", "locales", "table", "text", "format",
}

IDENT = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
KEY_PART = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class TableError(Exception):
    pass


class Pairs(list):
    """A JSON object read with its key order (and any repeated keys) kept."""


def parse_template(text):
    """Answers the pieces of a template as (kind, value) with kind 'lit', 'param' or 'link'."""
    pieces = []
    lit = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "{" and text.startswith("{{", i):
            lit.append("{")
            i += 2
        elif c == "}" and text.startswith("}}", i):
            lit.append("}")
            i += 2
        elif c == "{":
            end = text.find("}", i)
            if end < 0:
                raise TableError("unclosed '{' at %d" % i)
            body = text[i + 1:end]
            if body.startswith("@"):
                path = body[1:]
                if not path or not all(KEY_PART.match(p) or p == "" for p in path.split(".")):
                    raise TableError("bad link '%s'" % body)
                kind, value = "link", path
            elif IDENT.match(body):
                kind, value = "param", body
            else:
                raise TableError("bad placeholder '{%s}'" % body)
            if lit:
                pieces.append(("lit", "".join(lit)))
                lit = []
            pieces.append((kind, value))
            i = end + 1
        elif c == "}":
            raise TableError("lone '}' at %d" % i)
        else:
            lit.append(c)
            i += 1
    if lit:
        pieces.append(("lit", "".join(lit)))
    return pieces


def no_duplicates(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise TableError("key '%s' appears twice" % k)
        out[k] = v
    return out


def load(path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f, object_pairs_hook=Pairs)
    if not isinstance(table, Pairs):
        raise TableError("the table must be a JSON object")
    no_duplicates(table)
    keys = []
    for path_, text in table:
        if not isinstance(text, str):
            raise TableError("'%s' is not a text" % path_)
        parts = path_.split(".")
        if not all(KEY_PART.match(p) for p in parts):
            raise TableError("bad key path '%s'" % path_)
        if parts[0] == "locales":
            raise TableError("the language names are built in, not part of the table")
        try:
            pieces = parse_template(text)
        except TableError as e:
            raise TableError("%s: %s" % (path_, e))
        params = []
        for kind, value in pieces:
            if kind == "param" and value not in params:
                params.append(value)
        keys.append({"path": path_, "parts": parts, "pieces": pieces, "params": params})
    by_path = {k["path"]: k for k in keys}
    for k in keys:
        for kind, value in k["pieces"]:
            if kind != "link":
                continue
            target = by_path.get(value)
            if target is None:
                raise TableError("%s links to the unknown key '%s'" % (k["path"], value))
            if target["params"]:
                raise TableError("%s links to '%s', which takes parameters" % (k["path"], value))
    # Links must not go round in a circle, or reading a text would never end.
    state = {}

    def visit(k, trail):
        if state.get(k["path"]) == 2:
            return
        if state.get(k["path"]) == 1:
            raise TableError("links go round in a circle: " + " -> ".join(trail + [k["path"]]))
        state[k["path"]] = 1
        for kind, value in k["pieces"]:
            if kind == "link":
                visit(by_path[value], trail + [k["path"]])
        state[k["path"]] = 2

    for k in keys:
        visit(k, [])
    return keys


def camel(name):
    return name[0].upper() + name[1:]


def member(name):
    return name + "_" if name in CPP_KEYWORDS else name


def params_struct(params):
    return "TextParams" + "".join(camel(p) for p in params)


def cpp_string(s):
    return json.dumps(s, ensure_ascii=True)


def build_sections(keys):
    """Answers the section tree: dict name -> {'keys': [...], 'children': {...}} in first-seen order."""
    root = {"keys": [], "children": {}}
    for index, k in enumerate(keys):
        node = root
        for part in k["parts"][:-1]:
            node = node["children"].setdefault(part, {"keys": [], "children": {}})
        node["keys"].append((index, k))
    return root


def accessor(index, k):
    name = member(k["parts"][-1])
    if not k["params"]:
        return "    QString %s() const { return t_->text(%d); }" % (name, index)
    args = ", ".join("a.%s.text()" % member(p) for p in k["params"])
    return "    QString %s(const %s& a) const { return t_->format(%d, {%s}); }" % (
        name, params_struct(k["params"]), index, args)


def emit_section(out, class_name, node):
    for child, sub in node["children"].items():
        emit_section(out, class_name + camel(child), sub)
    out.append("class %s {" % class_name)
    out.append("public:")
    inits = ["%s(table)" % member(c) for c in node["children"]]
    if node["keys"]:
        inits.append("t_(table)")
    init = (" : " + ", ".join(inits)) if inits else ""
    param = "const TextTable* table" if inits else "const TextTable*"
    out.append("    explicit %s(%s)%s {}" % (class_name, param, init))
    out.append("    %s(const %s&) = delete;" % (class_name, class_name))
    out.append("    %s& operator=(const %s&) = delete;" % (class_name, class_name))
    for child in node["children"]:
        out.append("    const %s %s;" % (class_name + camel(child), member(child)))
    for index, k in node["keys"]:
        out.append(accessor(index, k))
    if node["keys"]:
        out.append("")
        out.append("private:")
        out.append("    const TextTable* t_;")
    out.append("};")
    out.append("")


def generate(keys):
    header = [
        "// Generated from the English text table; edit the table, not this file.",
        "#pragma once",
        "",
        "#include \"i18n/text_table.h\"",
        "",
        "// Arguments of the texts with parameters, passed by name: {.p = value}. Every one is required.",
    ]
    seen = []
    for k in keys:
        if k["params"] and k["params"] not in seen:
            seen.append(k["params"])
    for params in seen:
        fields = " ".join("TextArg %s;" % member(p) for p in params)
        header.append("struct %s {" % params_struct(params))
        header.append("    %s" % fields)
        header.append("};")
    header.append("")
    sections = build_sections(keys)
    for child, sub in sections["children"].items():
        emit_section(header, "Translations" + camel(child), sub)
    header.append("// The sections and root keys of a text tree; `Translations` adds the language and lookups.")
    header.append("class TranslationsTree {")
    header.append("public:")
    header.append("    TranslationsTree(const TranslationsTree&) = delete;")
    header.append("    TranslationsTree& operator=(const TranslationsTree&) = delete;")
    for child in sections["children"]:
        header.append("    const %s %s;" % ("Translations" + camel(child), member(child)))
    for index, k in sections["keys"]:
        header.append(accessor(index, k))
    header.append("")
    header.append("protected:")
    inits = ["%s(table)" % member(c) for c in sections["children"]] + ["t_(table)"]
    header.append("    explicit TranslationsTree(const TextTable* table) : %s {}" % ", ".join(inits))
    header.append("    ~TranslationsTree() = default;")
    header.append("")
    header.append("private:")
    header.append("    const TextTable* t_;")
    header.append("};")
    header.append("")

    source = [
        "// Generated from the English text table; edit the table, not this file.",
        "#include \"i18n/text_table.h\"",
        "",
        "namespace TextCatalog {",
        "",
        "const int keyCount = %d;" % len(keys),
        "",
        "const TextKeySpec keys[] = {",
    ]
    for k in keys:
        source.append("    {%s, %s}," % (cpp_string(k["path"]), cpp_string(",".join(k["params"]))))
    source.append("};")
    source.append("")
    source.append("}  // namespace TextCatalog")
    source.append("")
    return "\n".join(header), "\n".join(source)


def write(path, content):
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    try:
        keys = load(args.table)
    except (TableError, ValueError) as e:
        print("%s: %s" % (args.table, e), file=sys.stderr)
        return 1
    header, source = generate(keys)
    write(args.header, header)
    write(args.source, source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
