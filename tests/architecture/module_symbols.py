#!/usr/bin/python3
# The in-app view module is loaded into the running program and takes everything below the web view
# from the executable. A symbol that neither the executable nor a library of the two exports would make
# the first page fail to load, so the build checks them all here:
#   module_symbols.py <module> <executable>
import subprocess
import sys


def symbols(path, defined):
    flag = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["nm", "-D", flag, "--format=posix", path], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        # A weak reference may stay unresolved.
        if not defined and kind in ("w", "v"):
            continue
        names.add(name.split("@")[0])
    return names


def libraries(path):
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        if "=>" in line:
            target = line.split("=>")[1].split("(")[0].strip()
            if target and target != "not":
                found.append(target)
        elif line.strip().startswith("/"):
            found.append(line.split("(")[0].strip())
    return found


module, exe = sys.argv[1], sys.argv[2]
provided = symbols(exe, True)
for lib in set(libraries(module) + libraries(exe)):
    provided |= symbols(lib, True)
missing = sorted(symbols(module, False) - provided)
if missing:
    demangled = subprocess.run(["c++filt"], input="\n".join(missing), capture_output=True, text=True).stdout
    print("%s needs %d symbols that %s does not export:" % (module, len(missing), exe))
    print(demangled)
    sys.exit(1)
print("every symbol of %s is found" % module)
