#!/usr/bin/env python3
"""Start-up time and memory of Quellmar PC next to Telegram Desktop, measured from outside.

    bench/window/memory_startup.py [--runs N] [--build DIR] [--app LABEL=PATH]...
        [--cases login,telegram,messenger] [--out DIR] [--nice N] [--pss-at S]
        [--messenger-pss-at S] [--timeline]

Starts, N times each and interleaved, every case below in a fresh private profile (HOME and
the XDG folders in a temporary folder), watches it with window-probe and prints the figures
of every run, then their ranges and the ratios of each run's pair:

  ours login       the application on its login screen (the Telegram stand-in is running and
                   the session file lists it, but nobody is signed in)
  telegram         Telegram Desktop (the Debian package telegram-desktop), when installed
  ours messenger   the application signed in to the stand-in, whose world holds 100 chats,
                   one of them a conversation of 400 messages; once the chat list has
                   settled on the screen the probe clicks that chat (the first in the list),
                   so the conversation is open when memory is measured

With several --app builds (say the one before a change and the one after) each gets its
login and messenger case in every round.

Figures: "window" is the time from the start until the first top-level window is mapped;
"paint" the time until the window first shows the screen it settles on (see window-probe
for the method); "PSS" the total proportional set size of the process tree 10 s after the
start; "own" at the same time the physical pages the tree maps, each counted once: its PSS
as it would be if no other program shared its libraries (PSS shrinks while other programs,
say other WebKit processes, map the same library pages; "own" does not). Per process, PSS
and USS (the pages only that process maps). In the messenger, after the figures, the probe
also turns the mouse wheel over the open conversation and counts how often the picture
moved (smooth scrolling moves it about every frame; long pauses show stutter). The goals
compare ours with Telegram Desktop in the same run: PSS at most 0.6 x its PSS, ours' first
paint at most 0.4 x its first window.

The script runs itself, and so everything it starts, in a network namespace of its own
with loopback as the only interface (unshare; run it as root, which the own-pages figure
needs too): the application reaches the reference back-end (on the built-in address,
127.0.0.1:8787) and the Telegram stand-in there, and nothing else. Without a display it runs
itself under xvfb-run; a display given in DISPLAY must be reachable through its Unix
socket. Pictures of every run's first paint and last
screen are left in the output folder to be looked at.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PHONE = "+905550000001"
CODE = "12345"
BACKEND_PORT = 8787
SCREEN = "-screen 0 1600x1200x24"
PSS_AT = 10.0
# The first chat of the list (below the archive entry) in the 1040 x 720 window, and the
# earliest time to click it (the probe waits until the screen has settled).
FIRST_CHAT = (170, 210)
CLICK_AT = 2.0
# After the figures are taken: 30 notches of the wheel over the open conversation.
SCROLL = (690, 360, 30)


def avatar_png(path, seed):
    """A 160 x 160 picture, different for every seed, of about the size of a chat's small
    photo (about 10 KiB): a soft gradient with a brighter disc and a little grain."""
    rows = []
    base = ((seed * 37) % 200, (seed * 91) % 200, (seed * 53) % 200)
    grain = seed + 1
    for y in range(160):
        row = bytearray([0])
        for x in range(160):
            grain = (grain * 1103515245 + 12345) & 0x7fffffff
            lift = (40 if (x - 80) ** 2 + (y - 64) ** 2 < 900 else (x + y) // 8) + \
                (grain >> 16) % 3
            row += bytes(min(255, c + lift) for c in base)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 160, 160, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def scenario(folder):
    """A world of 100 chats: Bob's conversation of 400 messages (pinned, so first in the
    list), 89 more people, 6 groups and 4 channels with a message each. Bob and the other
    people have profile photos (pictures written into folder)."""
    for i in range(90):
        avatar_png(os.path.join(folder, f"avatar{i}.png"), i)
    users = [{"key": "bob", "first_name": "Bob", "last_name": "Yılmaz", "username": "bob",
              "photo": {"file": "avatar89.png"}}]
    users += [{"key": f"u{i}", "first_name": f"Kişi {i}", "last_name": "Demir",
               "photo": {"file": f"avatar{i}.png"}} for i in range(89)]
    groups = [{"key": f"g{i}", "title": f"Grup {i}", "members": ["me", "bob"]} for i in range(6)]
    channels = [{"key": f"c{i}", "title": f"Kanal {i}", "members": ["me"], "creator": "bob"}
                for i in range(4)]
    lines = ["Merhaba, nasılsın?", "İyiyim, teşekkürler. Sen nasılsın?",
             "Bu akşam buluşalım mı? Saat yedide kafede olurum, sonra sinemaya gideriz.",
             "Olur.", "Yarın sabah erkenden yola çıkıyoruz; her şeyi hazırladın mı, "
             "biletler ve pasaportlar çantada mı?"]
    messages = []
    for n in range(400):
        sender, receiver = ("bob", "me") if n % 3 else ("me", "bob")
        messages.append({"from": sender, "to": receiver, "text": f"{lines[n % len(lines)]} ({n})",
                         "ago": (400 - n) * 60})
    for i in range(89):
        messages.append({"from": f"u{i}", "to": "me", "text": f"Selam {i}", "ago": 86400 + i * 600})
    for i in range(6):
        messages.append({"from": "bob", "to": f"g{i}", "text": f"Grup mesajı {i}",
                         "ago": 2 * 86400 + i * 600})
    for i in range(4):
        messages.append({"to": f"c{i}", "text": f"Duyuru {i}", "ago": 3 * 86400 + i * 600})
    return {"world": {
        "default_dc": 2,
        "accounts": [{"key": "me", "phone": PHONE, "first_name": "Ayşe", "code": CODE}],
        "users": users, "groups": groups, "channels": channels,
        "dialogs": [{"account": "me", "peer": "bob", "pinned": True}],
        "messages": messages,
    }}


def profile_env(folder):
    """The environment of a program run in a private profile under folder."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LOCALAPPDATA", "APPDATA") and not k.lower().endswith("_proxy")}
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_STATE_HOME", "state")):
        env[name] = os.path.join(folder, sub)
        os.makedirs(env[name], exist_ok=True)
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    return env


def read_line_with(proc, prefix, timeout=30):
    """The first line of proc's output that starts with prefix."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return line.strip()
    raise RuntimeError(f"no line starting with {prefix!r}")


def sign_in(build, env):
    """Signs the profile in to the stand-in through the headless dispatcher."""
    env = dict(env, QM_BACKEND_URL=f"http://127.0.0.1:{BACKEND_PORT}")
    invoke = subprocess.Popen([os.path.join(build, "tools/qm-invoke/qm-invoke")], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    answer = None
    for n, (cmd, args) in enumerate((("tg_status", {}), ("tg_start_login", {"phone": PHONE}),
                                     ("tg_submit_code", {"code": CODE}), ("tg_status", {}))):
        invoke.stdin.write(json.dumps({"cmd": cmd, "args": args, "id": n}) + "\n")
        invoke.stdin.flush()
        answer = json.loads(read_line_with(invoke, "{"))
        if "err" in answer:
            raise RuntimeError(f"{cmd}: {answer['err']}")
    invoke.stdin.close()
    invoke.wait(timeout=30)
    if not answer["ok"].get("loggedIn"):
        raise RuntimeError(f"not signed in after the code: {answer}")


def probe(build, env, out, name, command, click=None, timeline=False, pss_at=PSS_AT):
    args = [os.path.join(build, "bench/window/window-probe"), "--pss-at", str(pss_at),
            "--shot", os.path.join(out, name + "-last.png"),
            "--first-shot", os.path.join(out, name + "-first-paint.png")]
    if click:
        args += ["--click", "{},{}@{}".format(*click), "--scroll", "{},{},{}".format(*SCROLL)]
    if timeline:
        args.append("--timeline")
    result = subprocess.run(args + ["--"] + command, env=env, stdout=subprocess.PIPE, text=True,
                            check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the back-end binds
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def mib(kib):
    return kib / 1024


def span(values, fmt):
    if not values:
        return "-"
    lo, hi = min(values), max(values)
    return fmt.format(lo) if fmt.format(lo) == fmt.format(hi) else \
        fmt.format(lo) + "–" + fmt.format(hi)


def report(results):
    width = max(len(case) for case in results)
    print()
    print(f"{'':{width}} {'window (s)':>12} {'paint (s)':>12} {'PSS (MiB)':>10} {'own (MiB)':>10}"
          "   by process: PSS/USS (MiB, median)")
    for case, rows in results.items():
        by_name = {}
        for r in rows:
            per_run = {}
            for p in r["processes"]:
                pss, uss = per_run.get(p["name"], (0, 0))
                per_run[p["name"]] = (pss + p["pss_kib"], uss + p["uss_kib"])
            for k, v in per_run.items():
                by_name.setdefault(k, []).append(v)
        parts = ", ".join(
            f"{k} {mib(statistics.median(p for p, _ in v)):.0f}/"
            f"{mib(statistics.median(u for _, u in v)):.0f}"
            for k, v in sorted(by_name.items(), key=lambda kv: -max(p for p, _ in kv[1])))
        print(f"{case:{width}} {span([r['mapped'] for r in rows], '{:.2f}'):>12} "
              f"{span([r['first_paint'] for r in rows], '{:.2f}'):>12} "
              f"{span([mib(r['pss_kib']) for r in rows], '{:.0f}'):>10} "
              f"{span([mib(r['own_kib']) for r in rows], '{:.0f}'):>10}   {parts}")
    scrolled = {case: [r["scroll"] for r in rows if r.get("scroll")]
                for case, rows in results.items()}
    if any(scrolled.values()):
        print("\nwheel scroll over the open conversation (picture changes for the notches, "
              "time moving, longest pause):")
        for case, runs in scrolled.items():
            if runs:
                print(f"  {case:{width}} {span([r['changes'] for r in runs], '{}')} for "
                      f"{runs[0]['steps']}, {span([r['moving'] or 0 for r in runs], '{:.2f}')} s, "
                      f"{span([r['longest_still'] for r in runs], '{:.3f}')} s")
    td = results.get("telegram")
    if not td:
        print("\nTelegram Desktop did not run: no ratios.")
        return
    print("\nratios to Telegram Desktop, run by run (goal):")
    for case, rows in results.items():
        if case == "telegram":
            continue
        checks = [("pss_kib", "pss_kib", 0.6, "PSS / its PSS"),
                  ("own_kib", "own_kib", 0.6, "own / its own")]
        if case.endswith(" login"):
            checks.insert(0, ("first_paint", "mapped", 0.4, "first paint / its first window"))
        for key, td_key, goal, label in checks:
            ratios = [o[key] / t[td_key] for o, t in zip(rows, td) if o[key] and t[td_key]]
            verdict = "met" if ratios and max(ratios) <= goal else "NOT met"
            print(f"  {case + ' ' + label:{width + 32}} {span(ratios, '{:.2f}'):>11}  "
                  f"(≤ {goal}: {verdict})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.environ.get("QM_BUILD_DIR",
                                                          os.path.join(ROOT, "build")),
                        help="the build folder (the tools and, by default, the application)")
    parser.add_argument("--app", action="append", metavar="LABEL=PATH",
                        help="an application binary to measure under LABEL (repeatable, to "
                             "compare builds in one interleaved run); default: ours=BUILD's")
    parser.add_argument("--cases", default="login,telegram,messenger",
                        help="comma-separated subset of login, telegram, messenger")
    parser.add_argument("--out", help="folder for the pictures and the raw figures")
    parser.add_argument("--pss-at", type=float, default=PSS_AT,
                        help="seconds after the start at which memory is measured (10)")
    parser.add_argument("--messenger-pss-at", type=float,
                        help="the same for the messenger case, when a loaded machine needs "
                             "longer to open the conversation (default: --pss-at)")
    parser.add_argument("--nice", type=int, default=0,
                        help="niceness for everything the benchmark starts (negative values, "
                             "as root, keep other work on the machine from disturbing the "
                             "figures; every case gets the same)")
    parser.add_argument("--timeline", action="store_true",
                        help="print every distinct picture's time and difference (stderr)")
    opts = parser.parse_args()

    # Everything runs in a network namespace of its own whose only interface is loopback:
    # nothing started here can reach past it (Telegram Desktop dials Telegram, the
    # updater looks up its server).
    if os.environ.get("QM_BENCH_PRIVATE_NET") != "1":
        os.environ["QM_BENCH_PRIVATE_NET"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv)
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", SCREEN, sys.executable] + sys.argv)

    if opts.nice:
        os.nice(opts.nice)
    build = os.path.abspath(opts.build)
    apps = [tuple(a.split("=", 1)) for a in opts.app] if opts.app else \
        [("ours", os.path.join(build, "src/app/quellmar-pc"))]
    apps = [(label, os.path.abspath(path)) for label, path in apps]
    cases = opts.cases.split(",")
    for needed in [path for _, path in apps] + [
            os.path.join(build, "bench/window/window-probe"),
            os.path.join(build, "tools/tg-testserver/tg-testserver"),
            os.path.join(build, "tools/backend/quellmar-backend"),
            os.path.join(build, "tools/qm-invoke/qm-invoke")]:
        if not os.access(needed, os.X_OK):
            sys.exit(f"missing {needed}: build first "
                     "(scripts/build.sh -DQM_TRUST_TEST_SERVER_KEY=ON)")
    telegram = shutil.which("telegram-desktop") if "telegram" in cases else None
    if not port_free(BACKEND_PORT):
        sys.exit(f"127.0.0.1:{BACKEND_PORT} is taken; the application's back-end must listen there")

    work = tempfile.mkdtemp(prefix="qm-memory-startup-")
    out = os.path.abspath(opts.out or os.path.join(work, "out"))
    os.makedirs(out, exist_ok=True)
    services = []
    try:
        # The reference back-end, handing out made-up Telegram credentials.
        backend_env = dict(profile_env(os.path.join(work, "backend")),
                           QM_TELEGRAM_API_ID="12345",
                           QM_TELEGRAM_API_HASH="0123456789abcdef0123456789abcdef")
        backend = subprocess.Popen(
            [os.path.join(build, "tools/backend/quellmar-backend"), "--port", str(BACKEND_PORT)],
            env=backend_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        services.append(backend)
        backend.stdout = backend.stderr
        read_line_with(backend, "quellmar-backend: listening")

        # The stand-in writes the session file that points the application at it into the
        # login profile; the messenger profile is the same one, signed in.
        scenario_file = os.path.join(work, "scenario.json")
        with open(scenario_file, "w", encoding="utf-8") as f:
            json.dump(scenario(work), f, ensure_ascii=False)
        login_profile = os.path.join(work, "profile-login")
        stand_in = subprocess.Popen(
            [os.path.join(build, "tools/tg-testserver/tg-testserver"), "--scenario", scenario_file,
             "--write-session"], env=profile_env(login_profile), stdout=subprocess.PIPE, text=True)
        services.append(stand_in)
        read_line_with(stand_in, "session ")
        messenger_profile = os.path.join(work, "profile-messenger")
        shutil.copytree(login_profile, messenger_profile)
        if "messenger" in cases:
            sign_in(build, profile_env(messenger_profile))

        # One round: each build on the login screen, Telegram Desktop, each build in the
        # messenger.
        plan = [(f"{label} login", login_profile, [path], None)
                for label, path in apps if "login" in cases]
        if telegram:
            plan.append(("telegram", None, [telegram], None))
        plan += [(f"{label} messenger", messenger_profile, [path], (*FIRST_CHAT, CLICK_AT))
                 for label, path in apps if "messenger" in cases]
        results = {case: [] for case, *_ in plan}
        for run in range(1, opts.runs + 1):
            for case, template, command, click in plan:
                name = f"run{run}-{case.replace(' ', '-')}"
                folder = os.path.join(work, name)
                if template:
                    shutil.copytree(template, folder)
                pss_at = opts.pss_at
                if case.endswith(" messenger") and opts.messenger_pss_at:
                    pss_at = opts.messenger_pss_at
                figures = probe(build, profile_env(folder), out, name, command, click,
                                opts.timeline, pss_at)
                results[case].append(figures)
                print(f"run {run} {case:20} window {figures['mapped']} s, paint "
                      f"{figures['first_paint']} s, PSS {mib(figures['pss_kib']):.1f} MiB, own "
                      f"{mib(figures['own_kib']):.1f} MiB"
                      + (f", clicked at {figures['clicked']} s, which changed "
                         f"{figures['click_change']:.2f} of the screen; scroll {figures['scroll']}"
                         if click else ""),
                      flush=True)
                shutil.rmtree(folder, ignore_errors=True)
        with open(os.path.join(out, "figures.json"), "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
        report(results)
        print(f"\npictures and figures.json: {out}")
    finally:
        for proc in services:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        for name in os.listdir(work):
            if name != "out":
                shutil.rmtree(os.path.join(work, name), ignore_errors=True)


if __name__ == "__main__":
    main()
