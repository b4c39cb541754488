#!/usr/bin/env bash
# Starts the built program as a user would, from outside, and reads what it costs: the time from the
# start to the first frame of its window (the home screen, or the first-run agreement page for a new
# user) and its resident memory once the window shows and after it has settled at rest.
#
#   scripts/measure-rest.sh [--bin DIR] [--servers N] [--display offscreen|xvfb|both] [--first-run]
#                           [--settle SECONDS] [--runs N] [--map N] [--keep]
#
#   --bin DIR      the folder of the built program and its asset folder (default: build-release/bin,
#                  else build/bin)
#   --servers N    servers in the generated profile store (default 30; 0 writes no store)
#   --display      offscreen (no window system), xvfb (a virtual X display, started here) or both
#   --first-run    a new user: no agreement mark, the start ends on the first-run page
#   --settle S     seconds at rest after the window shows before the second reading (default 5)
#   --runs N       starts per display; the figures are the medians (default 3)
#   --map N        also print the N largest resident mappings (libraries, fonts, heap, anonymous) of the
#                  last run
#   --keep         keep the temporary folders
#
# Every run gets a profile folder, home and XDG folders of its own below a temporary folder: the user's
# own profile is never read or written. The remote configuration is marked as just checked and error
# reports are off, so the program reaches nothing beyond this machine. The window is found through Qt's
# own painting diagnostics (QT_LOGGING_RULES), so the program needs no hook of its own for this.
# The default settling time outlasts the start's own (the first checks, then the trim of idle pages);
# the figures measured with this script are kept in bench/startup_bench.cpp.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ -z "$bin" ]; then
  for candidate in "$root/build-release/bin" "$root/build/bin"; do
    if [ -x "$candidate/zelvin" ]; then bin="$candidate"; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin/zelvin" ]; then
  echo "measure-rest: no built program found; give its folder with --bin" >&2
  exit 2
fi

exec /usr/bin/python3 - "$bin" "${args[@]+"${args[@]}"}" <<'PY'
import argparse, datetime, json, os, re, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

p = argparse.ArgumentParser(prog="measure-rest.sh")
p.add_argument("bin")
p.add_argument("--servers", type=int, default=30)
p.add_argument("--display", choices=["offscreen", "xvfb", "both"], default="both")
p.add_argument("--first-run", action="store_true")
p.add_argument("--settle", type=float, default=5.0)
p.add_argument("--runs", type=int, default=3)
p.add_argument("--map", type=int, default=0)
p.add_argument("--keep", action="store_true")
p.add_argument("--timeout", type=float, default=60.0)
a = p.parse_args()


def server(i):
    return {"type": "vless", "tag": "node %d" % i, "server": "n%d.example" % i, "server_port": 443,
            "uuid": "11111111-2222-3333-4444-555555555555", "flow": "xtls-rprx-vision",
            "tls": {"enabled": True, "server_name": "www.example.com",
                    "utls": {"enabled": True, "fingerprint": "chrome"}},
            "packet_encoding": "xudp", "groupid": "big", "latency": str(40 + i % 300),
            "outlet_ip": "198.51.100.%d" % (i % 250), "outlet_region": "NL"}


def store_text(count):
    items = [{"groupid": "custom", "type": "singbox", "remark": "custom", "servers": []},
             {"groupid": "big", "type": "singbox", "remark": "big", "urlOrPath": "https://sub.example/x",
              "servers": [server(i) for i in range(count)]}]
    return json.dumps({"items": items}, indent=2, ensure_ascii=False)


def sandbox(top, store):
    app = os.path.join(top, "app")
    os.makedirs(app)
    shutil.copy2(os.path.join(a.bin, "zelvin"), app)
    if os.path.isdir(os.path.join(a.bin, "data")):
        shutil.copytree(os.path.join(a.bin, "data"), os.path.join(app, "data"))
    # The core service is never started at rest; a stand-in beside the program keeps the start checks quiet.
    for name in ("zelvinService", "zelvinServiceStandIn"):
        src = os.path.join(a.bin, name)
        if os.path.exists(src):
            shutil.copy2(src, os.path.join(app, "zelvinService"))
            break
    env = dict(os.environ)
    for sub, var in (("home", "HOME"), ("data", "XDG_DATA_HOME"), ("config", "XDG_CONFIG_HOME"),
                     ("cache", "XDG_CACHE_HOME"), ("run", "XDG_RUNTIME_DIR"), ("tmp", "TMPDIR")):
        path = os.path.join(top, sub)
        os.makedirs(path, mode=0o700)
        env[var] = path
    profile = os.path.join(top, "data", "Zelvin")
    os.makedirs(profile)
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.000")
    files = {"zelvin_setting.json": json.dumps({"disable_app_improve_data": True,
                                                 "auto_connect_after_launch": False}),
             "remote_config.json": json.dumps({"latest_check": now})}
    if not a.first_run:
        files["zelvin_storage.json"] = json.dumps({"userAgreementAgreedKey": "true"})
    if store is not None:
        files["zelvin_subscribe.json"] = store
    for name, text in files.items():
        with open(os.path.join(profile, name), "w", encoding="utf-8") as f:
            f.write(text)
    env["QT_LOGGING_RULES"] = "qt.widgets.painting=true"
    env["QT_MESSAGE_PATTERN"] = "%{category} %{message}"
    env.pop("QT_SCALE_FACTOR", None)
    return os.path.join(app, "zelvin"), env


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                values[key] = int(rest.split()[0])
    return values


def pss(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss(pid):
    # The program and every process it started (a web engine helper, say).
    total = 0
    try:
        children = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
    except OSError:
        children = []
    for child in children:
        total += tree_rss(int(child))
    try:
        total += status(pid).get("VmRSS", 0)
    except OSError:
        pass
    return total


def mappings(pid, count):
    sizes = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = head[5] if len(head) > 5 else "[anonymous]"
            elif head and head[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(head[1])
    ranked = sorted(sizes.items(), key=lambda kv: -kv[1])
    return ranked[:count], sum(sizes.values())


WINDOW_PAGE = "UserAgreementScreen" if a.first_run else "HomeScreen"


def one_run(top, store, display_env):
    exe, env = sandbox(top, store)
    env.update(display_env)
    shown = threading.Event()
    lines = []

    def read(stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace")
            if not shown.is_set() and " of %s(" % WINDOW_PAGE in line and line.startswith(
                    "qt.widgets.painting Drawing"):
                lines.append(time.monotonic())
                shown.set()

    started = time.monotonic()
    proc = subprocess.Popen([exe], env=env, cwd=top, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    reader = threading.Thread(target=read, args=(proc.stderr,), daemon=True)
    reader.start()
    result = {}
    try:
        if not shown.wait(a.timeout) or proc.poll() is not None:
            raise RuntimeError("the window did not show (exit code %s)" % proc.poll())
        result["window_s"] = lines[0] - started
        result["rss_shown_kb"] = status(proc.pid)["VmRSS"]
        time.sleep(a.settle)
        if proc.poll() is not None:
            raise RuntimeError("the program ended at rest (exit code %s)" % proc.returncode)
        s = status(proc.pid)
        result["rss_kb"] = s["VmRSS"]
        result["anon_kb"] = s.get("RssAnon", 0)
        result["file_kb"] = s.get("RssFile", 0)
        result["pss_kb"] = pss(proc.pid)
        result["tree_kb"] = tree_rss(proc.pid)
        if a.map:
            result["map"] = mappings(proc.pid, a.map)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    return result


def start_xvfb(top):
    if not shutil.which("Xvfb"):
        sys.exit("measure-rest: Xvfb is missing (scripts/install-deps.sh installs it)")
    # Xvfb picks a free display number itself and writes it to the given descriptor.
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        sys.exit("measure-rest: Xvfb did not start")
    return proc, {"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":" + number.decode().strip(),
                  "XAUTHORITY": os.path.join(top, "no-xauthority")}


displays = ["offscreen", "xvfb"] if a.display == "both" else [a.display]
store = store_text(a.servers) if a.servers > 0 else None
base = tempfile.mkdtemp(prefix="zelvin-measure-")
failed = False
try:
    for display in displays:
        xvfb = None
        if display == "xvfb":
            xvfb, display_env = start_xvfb(base)
        else:
            display_env = {"QT_QPA_PLATFORM": "offscreen"}
        runs = []
        try:
            for i in range(a.runs):
                top = os.path.join(base, "%s-%d" % (display, i))
                os.makedirs(top)
                try:
                    runs.append(one_run(top, store, display_env))
                except RuntimeError as e:
                    print("%s run %d: %s" % (display, i + 1, e), file=sys.stderr)
                    failed = True
        finally:
            if xvfb:
                xvfb.terminate()
                xvfb.wait()
        if not runs:
            continue
        med = lambda key: statistics.median(r[key] for r in runs)
        page = "first-run page" if a.first_run else "home window"
        print("%-9s servers=%-6d %s %.3f s | rest RSS %.1f MB (anon %.1f, file %.1f, PSS %.1f, with children %.1f)"
              " | RSS when shown %.1f MB | runs %d" % (
                  display, a.servers, page, med("window_s"), med("rss_kb") / 1024, med("anon_kb") / 1024,
                  med("file_kb") / 1024, med("pss_kb") / 1024, med("tree_kb") / 1024, med("rss_shown_kb") / 1024,
                  len(runs)))
        if a.map:
            ranked, total = runs[-1]["map"]
            print("  largest resident mappings of the last run (total %.1f MB):" % (total / 1024))
            for name, kb in ranked:
                print("  %9.1f MB  %s" % (kb / 1024, name))
finally:
    if a.keep:
        print("kept", base)
    else:
        shutil.rmtree(base, ignore_errors=True)
sys.exit(1 if failed else 0)
PY
