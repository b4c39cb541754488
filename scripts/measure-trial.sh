#!/usr/bin/env bash
# A new user's first minutes with a large subscription, watched from outside: the built program under a
# virtual X display with a home and profile of its own, in a private network namespace, adds a
# subscription of N shadowsocks links served by a local HTTP server through the "zelvin://install-config"
# link and the add screen's save, then
#   - rests 10 s on the home page, on the server selection page (groups folded) and with the large
#     group open: its CPU time from /proc/<pid>/stat over each rest;
#   - connects through the real core service (beside the program) and reconnects five times through
#     "zelvin://reconnect": its resident size after each, once the new core's port answers;
#   - taps the large group's latency test: the time from the tap to the first connection that reaches
#     the servers' address (every server points at one local listener).
#
#   scripts/measure-trial.sh [--bin DIR] [--servers N] [--keep]
#
#   --bin DIR      the folder of the built program, its asset folder and zelvinService (default
#                  build/bin)
#   --servers N    servers in the subscription (default 100000)
#   --keep         keep the temporary folder (its PNG grabs show each step)
#
# The taps are screen positions of the program's default window on a 1280x1024 display (the save of the
# add screen, the notice's Ok, the server bar, the group's row and its latency button, the desktop proxy
# notice's "Don't show again"); a changed layout moves them: look at the grabs with --keep.
# Needs Xvfb, xdotool, ImageMagick's import and unshare (root, or user namespaces for others).
#
# Figures with 100,000 servers (each script run pinned to 4 CPUs with taskset, the earlier commit's
# program and this one's run one after the other in one session, the machine shared with other builds):
#                                              before                 now
#   added: peak / resident after               160.5-163.3 / 148-151  137.8 / 104.0 MB
#   home page at rest, CPU of one              1.2-1.5 %              1.1 %
#   server page at rest, folded / group open   0.9-1.2 % / 0.9-1.2 %  0.7 % / 0.9 %
#   server page at rest, connected             1.6-1.8 %              1.7 %
#   connected, then after each reconnect       207.5: 186.2 197.4     174.4: 179.2 166.9
#                                              201.2 189.7 202.3 MB   166.8 166.4 174.8 MB
#   fifth reconnect against the first connect  -5.2 / -9.2 MB         +0.4 MB
#   group latency test, first call (connected) 103-163 ms             86-113 ms
#   group latency test, first call (stopped)   3.5 s                  195 ms
# With the core stopped the test starts a core of its own: before, one of all 100,000 servers (the
# library's own start of such a configuration); now one of the first servers, the rest added to it while
# those are tested.
set -euo pipefail

for tool in Xvfb xdotool import unshare; do
  command -v "$tool" >/dev/null || { echo "measure-trial: $tool is missing" >&2; exit 2; }
done
# The program's build folder by default; the script's own checkout finds it from anywhere.
checkout="$(cd "$(dirname "$0")/.." && pwd)"
own=(-n)
[ "$(id -u)" = 0 ] || own=(-rn)
exec unshare "${own[@]}" /usr/bin/python3 - "$checkout/build/bin" "$@" <<'PY'
import argparse, base64, datetime, http.server, json, os, shutil, socket, socketserver, subprocess, sys
import tempfile, threading, time, urllib.parse

p = argparse.ArgumentParser(prog="measure-trial.sh")
p.add_argument("default_bin")
p.add_argument("--bin")
p.add_argument("--servers", type=int, default=100000)
p.add_argument("--keep", action="store_true")
a = p.parse_args()
a.bin = a.bin or a.default_bin
if not all(os.access(os.path.join(a.bin, name), os.X_OK) for name in ("zelvin", "zelvinService")):
    sys.exit("measure-trial: no built program and core service in %s" % a.bin)
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
top = tempfile.mkdtemp(prefix="zelvin-trial-")

# Every server points at this listener: the first connection it takes is a latency test's first call.
calls = []
peer = socket.socket()
peer.bind(("127.0.0.1", 0))
peer.listen(1024)


def take_calls():
    while True:
        connection, _ = peer.accept()
        calls.append(time.monotonic())
        connection.close()


threading.Thread(target=take_calls, daemon=True).start()
secret = base64.urlsafe_b64encode(b"aes-128-gcm:trial-secret").decode().rstrip("=")
body = "".join("ss://%s@127.0.0.1:%d#server-%d\n" % (secret, peer.getsockname()[1], i)
               for i in range(a.servers)).encode()


class Subscription(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


origin = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Subscription)
threading.Thread(target=origin.serve_forever, daemon=True).start()
subscription = "http://127.0.0.1:%d/sub" % origin.server_address[1]

app = os.path.join(top, "app")
os.makedirs(app)
for name in ("zelvin", "zelvinService"):
    shutil.copy2(os.path.join(a.bin, name), app)
shutil.copytree(os.path.join(a.bin, "data"), os.path.join(app, "data"))
env = dict(os.environ)
for sub, var in (("home", "HOME"), ("data", "XDG_DATA_HOME"), ("config", "XDG_CONFIG_HOME"),
                 ("cache", "XDG_CACHE_HOME"), ("run", "XDG_RUNTIME_DIR"), ("tmp", "TMPDIR")):
    os.makedirs(os.path.join(top, sub), mode=0o700)
    env[var] = os.path.join(top, sub)
# The system proxy goes into the desktop's own setting: never the tester's desktop.
env.pop("DBUS_SESSION_BUS_ADDRESS", None)
env.pop("XDG_CURRENT_DESKTOP", None)
env.pop("QT_SCALE_FACTOR", None)
profile = os.path.join(top, "data", "Zelvin")
os.makedirs(profile)
now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.000")
for name, text in {"zelvin_setting.json": {"disable_app_improve_data": True, "auto_connect_after_launch": False},
                   "remote_config.json": {"latest_check": now},
                   "zelvin_storage.json": {"userAgreementAgreedKey": "true"}}.items():
    with open(os.path.join(profile, name), "w") as f:
        json.dump(text, f)


def start_display():
    # The display server names the free display number it took on the descriptor it is given.
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp"], pass_fds=(writer,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    said = b""
    while not said.endswith(b"\n"):
        piece = os.read(reader, 16)
        if not piece:
            break
        said += piece
    os.close(reader)
    return server, said.decode().strip()


xvfb, display = start_display()
env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":" + display,
            "XAUTHORITY": os.path.join(top, "no-xauthority"),
            "QT_LOGGING_RULES": "qt.widgets.painting=true", "QT_MESSAGE_PATTERN": "%{category} %{message}"})
exe = os.path.join(app, "zelvin")
log_path = os.path.join(top, "stderr.log")
program = subprocess.Popen([exe], env=env, cwd=top, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=open(log_path, "wb"))


def status():
    values = {}
    with open("/proc/%d/status" % program.pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024
    return values


def cpu_seconds():
    with open("/proc/%d/stat" % program.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children():
    try:
        with open("/proc/%d/task/%d/children" % (program.pid, program.pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def link(url):
    # A second start hands the link to the running program and ends.
    subprocess.run([exe, url], env=env, cwd=top, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def tap(x, y, wait=3.0):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env)
    time.sleep(wait)


def grab(name):
    subprocess.run(["import", "-window", "root", os.path.join(top, name + ".png")], env=env)


def say(line):
    print(line, flush=True)


def rest(label, seconds=10.0):
    c0, t0 = cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(), time.monotonic()
    say("%-40s %.3f s of CPU in %.1f s = %.2f %% of one CPU, RSS %.1f MB" % (
        label, c1 - c0, t1 - t0, 100 * (c1 - c0) / (t1 - t0), status()["VmRSS"]))


def connected(before, timeout=120):
    # A core process of this connect whose mixed port answers.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if [k for k in children() if k not in before]:
            try:
                socket.create_connection(("127.0.0.1", 3067), timeout=0.5).close()
                return True
            except OSError:
                pass
        time.sleep(0.2)
    return False


def group_test(label, grab_name):
    # A click where the mouse stands, timed to the first call that reaches the servers' listener.
    calls.clear()
    t0 = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], env=env)
    while not calls and time.monotonic() < t0 + 120:
        time.sleep(0.002)
    say("group latency test, first call%s %s" % (
        label, "%.0f ms after the tap" % ((calls[0] - t0) * 1000) if calls else "never came"))
    time.sleep(3)
    grab(grab_name)


def quiet_calls(seconds=3.0, timeout=180):
    # The batch is over once no call has come for a while.
    deadline = time.monotonic() + timeout
    seen = -1
    while len(calls) != seen and time.monotonic() < deadline:
        seen = len(calls)
        time.sleep(seconds)


failed = False
try:
    deadline = time.monotonic() + 60
    while b" of HomeScreen(" not in open(log_path, "rb").read():
        if time.monotonic() > deadline or program.poll() is not None:
            raise RuntimeError("the home window did not show")
        time.sleep(0.2)
    time.sleep(3)
    say("home window shown: RSS %.1f MB" % status()["VmRSS"])
    link("zelvin://install-config?url=%s&name=big" % urllib.parse.quote(subscription, safe=""))
    time.sleep(4)
    grab("1-add-screen")
    tap(815, 196, 15)  # the add screen's save
    grab("2-added")
    tap(640, 544)  # the notice's Ok
    s = status()
    say("added %d servers: peak %.1f MB, RSS %.1f MB" % (a.servers, s["VmHWM"], s["VmRSS"]))
    rest("home page at rest")
    tap(640, 832)  # the server bar
    rest("server page at rest, groups folded")
    tap(528, 597)  # the large group's row
    grab("3-server-page")
    rest("server page at rest, the large group open")

    sizes = []
    for i in range(6):
        before = children()
        link("zelvin://connect" if i == 0 else "zelvin://reconnect")
        if not connected(before):
            raise RuntimeError("connect %d did not come up" % (i + 1))
        time.sleep(8)
        if i == 0:
            tap(669, 572, 2)  # "Don't show again" on the notice that the desktop has no proxy setting
            grab("4-connected")
        s = status()
        sizes.append(s["VmRSS"])
        say("%-40s RSS %.1f MB (anonymous %.1f MB)" % (
            "connected" if i == 0 else "reconnect %d" % i, s["VmRSS"], s["RssAnon"]))
    say("after five reconnects against after the first connect: %+.1f MB" % (sizes[-1] - sizes[0]))
    rest("server page at rest, connected")

    subprocess.run(["xdotool", "mousemove", "794", "596"], env=env)  # the large group's latency test
    group_test("", "5-testing")
    quiet_calls()
    before = children()
    link("zelvin://disconnect")
    deadline = time.monotonic() + 30
    while [k for k in before if k in children()] and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(3)
    group_test(" with the core stopped", "6-testing-core-stopped")
    quiet_calls()
except RuntimeError as e:
    print("measure-trial: %s" % e, file=sys.stderr)
    failed = True
finally:
    program.terminate()
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        program.kill()
    xvfb.terminate()
    origin.shutdown()
    if a.keep:
        print("kept", top)
    else:
        shutil.rmtree(top, ignore_errors=True)
sys.exit(1 if failed else 0)
PY
