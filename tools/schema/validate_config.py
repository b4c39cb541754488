#!/usr/bin/python3
"""Checks core configuration files against the core's published JSON schema (Draft 2020-12).

    validate_config.py [--json] [--all] SCHEMA FILE...
    validate_config.py --serve [--all] SCHEMA

Prints one line per fault, "FILE: /json/pointer: message" (with --json: one JSON array of
{"file", "path", "message"} objects instead). Faults listed in known_deviations.json beside this
script ("path" and "message" patterns) are left out unless --all is given; each entry there says why
the core takes that form although the schema refuses it. Entries with "reads" and "kinds" instead
name forms the schema allows that the program's readers refuse or drop, each with its reason; this
script ignores them.

Exit code: 0 when every file passes, 1 when a file has faults, 2 when the schema or a file cannot
be read or decoded (the reason goes to standard error).

With --serve the schema is read once and the files come one per line on standard input, each as a
JSON text (the file's path). Each gets one line of answer on standard output: {"faults": [...]} with
the objects of --json, or {"error": "..."} when the file cannot be read or decoded. The loop ends
with standard input. Tests keep one such validator per process: starting the interpreter and
importing jsonschema costs far more than checking a document.

Needs Debian's python3-jsonschema; run it with /usr/bin/python3.
"""

import argparse
import json
import os
import re
import sys

try:
    import jsonschema
    from jsonschema.exceptions import best_match
except ImportError:  # pragma: no cover - depends on the machine
    sys.stderr.write("python3-jsonschema is missing: run scripts/install-deps.sh and use /usr/bin/python3\n")
    sys.exit(2)

DEVIATIONS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "known_deviations.json")

# Keys whose fixed ("const") value in a variant tells which variant an object means.
DISCRIMINATORS = ("type", "action")


def pointer(path):
    return "".join("/" + str(part).replace("~", "~0").replace("/", "~1") for part in path)


def sort_key(path):
    # Array members in index order, keys by name.
    return [(0, part, "") if isinstance(part, int) else (1, 0, str(part)) for part in path]


class Explainer:
    """Turns the raw errors of the validator into the faults a reader can act on.

    A union ("anyOf"/"oneOf") of object variants fails with one vague message; when the object
    names its variant by a discriminator key, the faults of that variant are reported instead.
    """

    def __init__(self, schema, validator):
        self.schema = schema
        self.validator = validator

    def resolve(self, node):
        seen = 0
        while isinstance(node, dict) and "$ref" in node and seen < 64:
            ref = node["$ref"]
            if not ref.startswith("#/"):
                return node
            target = self.schema
            for part in ref[2:].split("/"):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            node = target
            seen += 1
        return node

    def variants(self, node):
        node = self.resolve(node)
        if isinstance(node, dict):
            for key in ("anyOf", "oneOf"):
                if key in node and "properties" not in node:
                    return node[key]
        return None

    def fixed_values(self, node, key):
        """The values a variant (or any variant nested in it) fixes for `key`; empty when none."""
        node = self.resolve(node)
        subs = self.variants(node)
        if subs is not None:
            values = []
            for sub in subs:
                values.extend(self.fixed_values(sub, key))
            return values
        if not isinstance(node, dict):
            return []
        prop_schema = self.resolve(node.get("properties", {}).get(key, {}))
        return [prop_schema["const"]] if isinstance(prop_schema, dict) and "const" in prop_schema else []

    def accepts_kind(self, node, instance):
        """False when the variant is for another JSON type or fixes a discriminator the instance
        contradicts or lacks."""
        node = self.resolve(node)
        subs = self.variants(node)
        if subs is not None:
            return any(self.accepts_kind(sub, instance) for sub in subs)
        if not isinstance(node, dict):
            return True
        kinds = node.get("type")
        if kinds is not None:
            kinds = kinds if isinstance(kinds, list) else [kinds]
            if not any(self.validator.is_type(instance, kind) for kind in kinds):
                return False
        if not isinstance(instance, dict):
            return True
        props = node.get("properties", {})
        required = node.get("required", [])
        for key in DISCRIMINATORS:
            prop_schema = self.resolve(props.get(key, {}))
            if not isinstance(prop_schema, dict) or "const" not in prop_schema:
                continue
            if key in instance:
                if instance[key] != prop_schema["const"]:
                    return False
            elif key in required:
                return False
        return True

    def explain(self, error):
        if error.validator not in ("anyOf", "oneOf") or not error.context:
            return [(tuple(error.absolute_path), error.message)]
        instance = error.instance
        branches = error.validator_value
        if isinstance(instance, dict):
            # An object that names its variant is judged by that variant alone; a name no variant
            # fixes is the fault itself (variants that fix no name would only add noise).
            for key in DISCRIMINATORS:
                if key not in instance:
                    continue
                fixed = [self.fixed_values(sub, key) for sub in branches]
                if any(fixed) and not any(instance[key] in values for values in fixed):
                    return [(tuple(error.absolute_path), "unknown %s %s" % (key, json.dumps(instance[key])))]
        # Variants for another JSON type or another discriminator say nothing about this value.
        candidates = [i for i, sub in enumerate(branches) if self.accepts_kind(sub, instance)]
        if candidates and len(candidates) < len(branches):
            by_branch = {i: [] for i in candidates}
            for sub in error.context:
                if sub.relative_schema_path and sub.relative_schema_path[0] in by_branch:
                    by_branch[sub.relative_schema_path[0]].append(sub)
            chosen = min(candidates, key=lambda i: len(by_branch[i]))
            faults = []
            for sub in by_branch[chosen]:
                faults.extend(self.explain(sub))
            if faults:
                return faults
        return self.explain(best_match(error.context))


class Unreadable(Exception):
    pass


def read_json(path, what):
    try:
        with open(path, "rb") as handle:
            return json.loads(handle.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as exc:
        raise Unreadable("cannot read %s %s: %s" % (what, path, exc)) from exc


def load_json(path, what):
    try:
        return read_json(path, what)
    except Unreadable as exc:
        sys.stderr.write("%s\n" % exc)
        sys.exit(2)


def load_deviations():
    if not os.path.exists(DEVIATIONS_FILE):
        return []
    entries = load_json(DEVIATIONS_FILE, "deviation list")
    # Entries with "reads" name values the program's readers refuse although the schema allows them;
    # the tests that generate outbounds from the schema use those, the check of written files does not.
    return [(re.compile(e["path"]), re.compile(e["message"])) for e in entries if "message" in e]


def quick_union_validator(schema):
    """Draft 2020-12 with a quicker "anyOf" for objects that name their variant.

    A variant that fixes a discriminator the object contradicts cannot match, so a passing object is
    checked against the variants that may match only: a list of a few thousand outbounds no longer
    costs every earlier variant's full error list per item. When none of those pass, the union is
    checked in full as before, so faults and their messages do not change.
    """
    explainer = Explainer(schema, jsonschema.Draft202012Validator(schema))
    full = jsonschema.Draft202012Validator.VALIDATORS["anyOf"]

    def contradicts(branch, instance):
        branch = explainer.resolve(branch)
        props = branch.get("properties", {}) if isinstance(branch, dict) else {}
        for key in DISCRIMINATORS:
            prop_schema = explainer.resolve(props.get(key, {}))
            if isinstance(prop_schema, dict) and "const" in prop_schema and key in instance:
                if instance[key] != prop_schema["const"]:
                    return True
        return False

    def any_of(validator, branches, instance, node):
        if isinstance(instance, dict):
            for branch in branches:
                if not contradicts(branch, instance) and not any(validator.descend(instance, branch)):
                    return
        yield from full(validator, branches, instance, node)

    return jsonschema.validators.extend(jsonschema.Draft202012Validator, {"anyOf": any_of})(schema)


class Checker:
    def __init__(self, schema_path, keep_deviations):
        schema = load_json(schema_path, "schema")
        self.validator = quick_union_validator(schema)
        self.explainer = Explainer(schema, self.validator)
        self.deviations = [] if keep_deviations else load_deviations()

    def faults(self, path, document):
        found = set()
        for error in self.validator.iter_errors(document):
            found.update(self.explainer.explain(error))
        faults = []
        for where, message in sorted(found, key=lambda fault: (sort_key(fault[0]), fault[1])):
            where = pointer(where)
            if not any(p.search(where) and m.search(message) for p, m in self.deviations):
                faults.append({"file": path, "path": where, "message": message})
        return faults


def serve(checker):
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            path = json.loads(line)
            if not isinstance(path, str):
                raise ValueError("a request is one file path as a JSON text")
            answer = {"faults": checker.faults(path, read_json(path, "configuration"))}
        except (Unreadable, ValueError, TypeError) as exc:
            answer = {"error": str(exc)}
        sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
        sys.stdout.flush()
    return 0


def main():
    parser = argparse.ArgumentParser(description="Check core configurations against the core's JSON schema.")
    parser.add_argument("--json", action="store_true", help="print the faults as one JSON array")
    parser.add_argument("--all", action="store_true", help="also print the known deviations")
    parser.add_argument("--serve", action="store_true", help="check the files named on standard input")
    parser.add_argument("schema")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.serve == bool(args.files):
        parser.error("name the files, or give --serve and no files")

    checker = Checker(args.schema, args.all)
    if args.serve:
        return serve(checker)

    faults = []
    for path in args.files:
        faults.extend(checker.faults(path, load_json(path, "configuration")))

    if args.json:
        sys.stdout.write(json.dumps(faults, ensure_ascii=False, indent=2) + "\n")
    else:
        for fault in faults:
            sys.stdout.write("%s: %s: %s\n" % (fault["file"], fault["path"] or "/", fault["message"]))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
