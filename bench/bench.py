#!/usr/bin/env python3
"""Measurements of the tool's own costs, run by bench/run_benchmarks.sh.

Each subcommand runs one kind of measurement and writes one JSON file:

  startup          process start to window shown and to the first scan; memory
  timev            start-up, some polling and the shutdown under /usr/bin/time -v
  idle             CPU time per minute of the tool and its children, no unit
  detect           a virtual unit plugged in, until the status line names it
  bare             the bare dfu-util command sequence of an upgrade
  upgrade-summary  the phases of the upgrades that bench/upgrade_driver ran
  report           the tables of all results (Markdown), from the JSON files

The tool's log lines (standard error) are read line by line as they appear and
stamped with the monotonic clock; nothing is added to the tool for it.
"""

import argparse
import json
import os
import queue
import re
import signal
import statistics
import subprocess
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")

WINDOW_SHOWN = "Starting sm_A"
FIRST_SCAN = '"SM_A: /sig_NoDevConn"'
DEVICE_CONNECTED = "Device connected with:"
ENTERED_B1 = '"SM_B: entered B1'
ENTERED_B2 = '"SM_B: entered B2'


# ---------------------------------------------------------------- helpers

def summary(values):
    """Median and spread of a list of numbers."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    ordered = sorted(values)
    result = {"n": len(values), "median": statistics.median(ordered), "min": ordered[0], "max": ordered[-1]}
    if len(values) >= 4:
        q = statistics.quantiles(ordered, n=4)
        result["q1"], result["q3"] = q[0], q[2]
    return result


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS", "RssAnon", "RssFile", "Threads"):
                fields[key] = int(value.split()[0])
    return fields


def proc_cpu_ticks(pid):
    """utime, stime, cutime, cstime of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        rest = stat.read().rsplit(")", 1)[1].split()
    # rest[0] is field 3 (state); utime is field 14.
    return [int(x) for x in rest[11:15]]


class Tool:
    """The tool as a child process, its standard error read line by line."""

    def __init__(self, command, env, log_path=None, wrapper=None):
        self.lines = []          # (seconds since start, text)
        self.waiting = queue.Queue()
        self.log = open(log_path, "w") if log_path else None
        full_env = dict(os.environ)
        full_env.update(env)
        argv = (wrapper or []) + command
        self.t0 = time.monotonic()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=full_env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.pid = self._tool_pid(command[0]) if wrapper else self.process.pid

    def _tool_pid(self, program):
        """The tool's own process id below a wrapper (perf, time)."""
        name = os.path.basename(program)[:15]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for pid in self._descendants(self.process.pid):
                try:
                    with open(f"/proc/{pid}/comm") as comm:
                        if comm.read().strip() == name:
                            return pid
                except OSError:
                    pass
            time.sleep(0.005)
        raise RuntimeError("tool process not found below its wrapper")

    @staticmethod
    def _descendants(pid):
        found, todo = [], [pid]
        while todo:
            current = todo.pop()
            try:
                for task in os.listdir(f"/proc/{current}/task"):
                    with open(f"/proc/{current}/task/{task}/children") as children:
                        for child in children.read().split():
                            found.append(int(child))
                            todo.append(int(child))
            except OSError:
                pass
        return found

    def _read(self):
        for raw in self.process.stderr:
            stamp = time.monotonic() - self.t0
            text = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append((stamp, text))
            if self.log:
                self.log.write(f"[{stamp * 1000:10.3f}] {text}\n")
                self.log.flush()
            self.waiting.put((stamp, text))
        self.waiting.put(None)

    def wait_for(self, needle, timeout=60.0):
        """Seconds since start of the next line that contains needle."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line with {needle!r} within {timeout} s")
            try:
                item = self.waiting.get(timeout=left)
            except queue.Empty:
                continue
            if item is None:
                raise RuntimeError(f"the tool ended before a line with {needle!r}")
            if needle in item[1]:
                return item[0]

    def first(self, needle):
        for stamp, text in self.lines:
            if needle in text:
                return stamp
        return None

    def stop(self, timeout=30.0):
        """Ends the tool as SIGTERM does (through the window's finish); returns
        the seconds from the signal to the process end and the exit code."""
        start = time.monotonic()
        os.kill(self.pid, signal.SIGTERM)
        code = self.process.wait(timeout=timeout)
        self.reader.join(timeout=5)
        if self.log:
            self.log.close()
        return time.monotonic() - start, code


def tool_env(args, mode, bus=None):
    env = {"QT_QPA_PLATFORM": getattr(args, "qpa", None) or "offscreen", "QT_LOGGING_RULES": "default.debug=true",
           # The default message handler must write to standard error even
           # though it is a pipe here, not the journal.
           "QT_FORCE_STDERR_LOGGING": "1", "QT_FONT_DPI": "96"}
    if mode == "sim":
        env["DFU_SIMULATOR_STATE_DIR"] = args.sim_state
    else:
        env["LD_LIBRARY_PATH"] = args.virtual_lib
        env["VIRTUAL_DFU_UNITS"] = bus or args.empty_bus
    return env


def tool_command(args, mode):
    return [args.tool] + (["-s"] if mode == "sim" else [])


def write_json(path, data):
    with open(path, "w") as out:
        json.dump(data, out, indent=1)


def prepare_simulator(args, scenario):
    subprocess.run([args.simulator, "--dfu-util-command", "setup_prepared_config", scenario],
                   env=dict(os.environ, DFU_SIMULATOR_STATE_DIR=args.sim_state), check=True,
                   stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------- start-up

# Start-up steps, each ending at the first log line that contains the text.
STARTUP_STEPS = [
    ("Qt application and options", "Initial value of 'simulator::use'"),
    ("application font", "Load/set default font:"),
    ("log window, mode, simulator set-up", "Compiled for platform"),
    ("extraction of the three work files", 'Extracted  "dfu-util.exe"'),
    ("dfu-util execution test", "Result of execution test"),
    ("desired firmware information", "Desired (embedded)"),
    ("settings, window, SM_A, SM_B", "SM_B: Add connections"),
    ("window shown, event loop runs", WINDOW_SHOWN),
    ("to the first scan", FIRST_SCAN),
]


def cmd_startup(args):
    if args.mode == "sim":
        prepare_simulator(args, "none")
    runs = []
    for index in range(args.repetitions):
        tool = Tool(tool_command(args, args.mode), tool_env(args, args.mode),
                    log_path=f"{args.out}.run{index}.log")
        window = tool.wait_for(WINDOW_SHOWN)
        scan = tool.wait_for(FIRST_SCAN)
        time.sleep(1.0)          # the first scan has ended by then
        memory = proc_status(tool.pid)
        shutdown, code = tool.stop()
        steps, last = {}, 0.0
        for name, needle in STARTUP_STEPS:
            at = tool.first(needle)
            if at is not None:
                steps[name] = at - last
                last = at
        runs.append({"window_s": window, "first_scan_s": scan, "memory_kB": memory,
                     "sigterm_to_exit_s": shutdown, "exit_code": code, "steps_s": steps})
        time.sleep(0.3)
    result = {
        "mode": args.mode, "qpa": args.qpa or "offscreen", "runs": runs,
        "window_s": summary([r["window_s"] for r in runs]),
        "first_scan_s": summary([r["first_scan_s"] for r in runs]),
        "VmHWM_kB": summary([r["memory_kB"]["VmHWM"] for r in runs]),
        "VmRSS_kB": summary([r["memory_kB"]["VmRSS"] for r in runs]),
        "sigterm_to_exit_s": summary([r["sigterm_to_exit_s"] for r in runs]),
        "steps_s": {name: summary([r["steps_s"].get(name) for r in runs]) for name, _ in STARTUP_STEPS},
    }
    write_json(args.out, result)


# ---------------------------------------------------------------- idle

def cmd_idle(args):
    if args.mode == "sim":
        prepare_simulator(args, "none")
    tool = Tool(tool_command(args, args.mode), tool_env(args, args.mode), log_path=f"{args.out}.log")
    tool.wait_for(FIRST_SCAN)
    time.sleep(args.settle)
    perf_out = f"{args.out}.perf.txt"
    perf = None
    if args.perf:
        # Software events only; counts the tool's threads and every child started meanwhile.
        perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", perf_out, "-e",
                                 "task-clock,context-switches,page-faults,"
                                 "sched:sched_process_fork,sched:sched_process_exec",
                                 "-p", str(tool.pid), "--", "sleep", str(args.seconds)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    before_ticks, before_t, before_mem = proc_cpu_ticks(tool.pid), time.monotonic(), proc_status(tool.pid)
    time.sleep(args.seconds)
    after_ticks, after_t, after_mem = proc_cpu_ticks(tool.pid), time.monotonic(), proc_status(tool.pid)
    if perf:
        perf.wait()
    tool.stop()
    elapsed = after_t - before_t
    delta = [(a - b) / CLK_TCK for a, b in zip(after_ticks, before_ticks)]
    own, children = delta[0] + delta[1], delta[2] + delta[3]
    result = {
        "mode": args.mode, "qpa": args.qpa or "offscreen", "seconds": elapsed,
        "tool_cpu_s": own, "children_cpu_s": children,
        "cpu_s_per_min": (own + children) * 60 / elapsed,
        "tool_cpu_s_per_min": own * 60 / elapsed,
        "children_cpu_s_per_min": children * 60 / elapsed,
        "percent_of_one_core": (own + children) * 100 / elapsed,
        "memory_before_kB": before_mem, "memory_after_kB": after_mem,
        "clock_tick_s": 1 / CLK_TCK,
    }
    if perf and os.path.exists(perf_out):
        counters = {}
        with open(perf_out) as text:
            for line in text:
                parts = line.strip().split(",")
                if len(parts) > 3 and parts[0] and not line.startswith("#"):
                    try:
                        counters[parts[2]] = float(parts[0])
                    except ValueError:
                        counters[parts[2]] = parts[0]
        result["perf"] = counters
        forks = counters.get("sched:sched_process_fork")
        if isinstance(forks, float) and forks > 0:
            result["polls"] = forks
            result["poll_period_ms"] = elapsed * 1000 / forks
            result["cpu_ms_per_poll"] = (own + children) * 1000 / forks
            clock = counters.get("task-clock")
            if isinstance(clock, float):
                result["perf_percent_of_one_core"] = clock / 10 / elapsed
                result["perf_cpu_ms_per_poll"] = clock / forks
    write_json(args.out, result)


# ---------------------------------------------------------------- whole run under /usr/bin/time -v

def cmd_timev(args):
    """Start-up, a stretch of idle polling and the shutdown, under GNU time -v."""
    if args.mode == "sim":
        prepare_simulator(args, "none")
    time_out = f"{args.out}.time.txt"
    tool = Tool(tool_command(args, args.mode), tool_env(args, args.mode), log_path=f"{args.out}.log",
                wrapper=["/usr/bin/time", "-v", "-o", time_out])
    tool.wait_for(FIRST_SCAN)
    time.sleep(args.seconds)
    memory = proc_status(tool.pid)
    tool.stop()
    fields = {}
    with open(time_out) as text:
        for line in text:
            key, _, value = line.strip().rpartition(": ")
            if key:
                fields[key] = value
    write_json(args.out, {"mode": args.mode, "idle_seconds": args.seconds, "memory_before_exit_kB": memory,
                          "time_v": fields})


# ---------------------------------------------------------------- detection

def virtual_unit(args, *arguments):
    subprocess.run([args.virtual_unit] + list(arguments), check=True, stdout=subprocess.DEVNULL)


def cmd_detect(args):
    unit = os.path.join(args.bus, "unit1")
    tool = Tool(tool_command(args, "real"), tool_env(args, "real", bus=args.bus), log_path=f"{args.out}.log")
    tool.wait_for(FIRST_SCAN)
    time.sleep(2.0)
    runs = []
    for index in range(args.repetitions):
        # Plugs fall at different points of the 500 ms poll.
        time.sleep(1.0 + 0.1 * (index % 5))
        plugged = time.monotonic() - tool.t0
        virtual_unit(args, "plug", unit)
        connected = tool.wait_for(DEVICE_CONNECTED, timeout=30)
        b2 = tool.wait_for(ENTERED_B2, timeout=30)
        runs.append({"device_connected_s": connected - plugged, "b2_s": b2 - plugged})
        time.sleep(0.5)
        virtual_unit(args, "unplug", unit)
        tool.wait_for(ENTERED_B1, timeout=30)
    tool.stop()
    write_json(args.out, {
        "runs": runs,
        "device_connected_s": summary([r["device_connected_s"] for r in runs]),
        "b2_s": summary([r["b2_s"] for r in runs]),
    })


# ---------------------------------------------------------------- bare sequence

def cmd_bare(args):
    env = dict(os.environ, LD_LIBRARY_PATH=args.virtual_lib, VIRTUAL_DFU_UNITS=args.bus)
    unit = os.path.join(args.bus, "unit1")
    readback = os.path.join(os.path.dirname(os.path.abspath(args.bus)), "bare_readback.bin")
    delays = [int(x) for x in args.return_delays.split(",")]
    size = os.path.getsize(args.image)
    dfu = args.dfu_util

    def run(argv):
        return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def unit_listed():
        listing = run([dfu, "-d", "0483", "-l"]).stdout.decode("utf-8", "replace")
        return re.search(r"Found DFU: \[0483:df11\].*alt=0", listing) is not None

    runs = []
    for index in range(args.repetitions):
        virtual_unit(args, "firmware", unit, args.old_image)
        return_delay = delays[index % len(delays)]
        virtual_unit(args, "return-delay", unit, str(return_delay))
        if os.path.exists(readback):
            os.remove(readback)
        t0 = time.monotonic()
        run([dfu, "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", args.image])
        t1 = time.monotonic()
        polls = 0
        while True:
            polls += 1
            if unit_listed():
                break
            if time.monotonic() - t1 > 60:
                raise TimeoutError("the unit did not come back")
            time.sleep(args.return_poll_s)
        t2 = time.monotonic()
        upload = run([dfu, "-d", "0483", "-a", "0", "-s", f"0x08000000:{size}", "-U", readback])
        t3 = time.monotonic()
        same = subprocess.run(["cmp", "-s", args.image, readback]).returncode == 0
        t4 = time.monotonic()
        if upload.returncode != 0 or not same:
            raise RuntimeError("bare read-back failed or differs")
        runs.append({"return_delay_ms": return_delay,
                     "download_s": t1 - t0, "wait_return_s": t2 - t1, "return_polls": polls,
                     "readback_s": t3 - t2, "cmp_s": t4 - t3, "total_s": t4 - t0})
        time.sleep(0.5)
    write_json(args.out, {"runs": runs, **{key: summary([r[key] for r in runs]) for key in runs[0]}})


# ---------------------------------------------------------------- tool upgrade (driver output)

def upgrade_breakdown(driver):
    """Per repetition: the driver's stamps turned into the phases of an upgrade."""
    events = driver["events"]
    runs = []
    for rep in driver["repetitions"]:
        click, done = rep["click_ms"], rep["done_ms"]
        sig = [(t, text) for t, source, text in events if source == "sig" and click <= t <= done]
        logs = [(t, text) for t, source, text in events if source == "log" and click <= t <= done]

        def first(name, after=click):
            return next((t for t, text in sig if text == name and t >= after), None)

        a5 = first("A5")
        downloaded = first("FwDownloaded", a5)
        reading = first("readingInfo", downloaded)
        devconn = first("DevConn", reading)
        a6 = first("A6", devconn)
        matches = first("FwUploadedMatches", a6)

        def last_scan(after, before):
            """The last scan (A2) started in (after, before), or None."""
            return max((t for t, text in sig if text == "A2" and after < t <= before), default=None)

        # A request is taken in A4, after a scan; a pause may come first.
        scan_before_download = last_scan(click, a5)
        scan_before_verify = last_scan(devconn, a6)
        # The scan that found the unit back: the last A2 before readingInfo.
        a2_return = last_scan(downloaded, reading)
        return_polls = sum(1 for t, text in sig if text == "A2" and downloaded <= t <= reading)
        otp_start = next((t for t, text in logs if text.startswith("Start ") and "0x1FFF7800:512" in text), None)
        info_start = next((t for t, text in logs if text.startswith("Start ") and "0x08000000:2048" in text), None)
        runs.append({
            "total_s": (done - click) / 1000,
            "click_to_download_s": (a5 - click) / 1000,
            # From the click to the scan that precedes the download: the request ends
            # the A4 pause at once (0 when the click fell into a scan).
            "click_pause_s": ((scan_before_download - click) / 1000) if scan_before_download else 0.0,
            "download_s": (downloaded - a5) / 1000,
            "return_delay_ms": rep["return_delay_ms"],
            "downloaded_to_return_scan_s": (a2_return - downloaded) / 1000,  # unit away + 500 ms pauses
            "return_scan_s": (reading - a2_return) / 1000,
            "return_polls": return_polls,
            "read_info_s": (devconn - reading) / 1000,
            "read_otp_s": ((info_start - otp_start) / 1000) if otp_start and info_start else None,
            "read_fwinfo_s": ((devconn - info_start) / 1000) if info_start else None,
            "devconn_to_verify_s": (a6 - devconn) / 1000,
            # Whether SM_A had begun its A4 pause (ended by the request) before it took
            # the verification request.
            "verify_waited_for_pause": 1 if scan_before_verify else 0,
            "readback_and_compare_s": (matches - a6) / 1000,
            "matches_to_done_s": (done - matches) / 1000,
            "tool_cpu_s": (rep["cpu_at_done"]["self_ms"] - rep["cpu_at_click"]["self_ms"]) / 1000,
            "children_cpu_s": (rep["cpu_at_done"]["children_ms"] - rep["cpu_at_click"]["children_ms"]) / 1000,
            "VmHWM_after_kB": rep["memory_after"].get("VmHWM"),
            "VmRSS_after_kB": rep["memory_after"].get("VmRSS"),
            "plug_to_enabled_s": (rep["enabled_ms"] - rep["plug_ms"]) / 1000,
        })
    return runs


def idle_poll_figures(driver):
    """List run time and poll period from the driver's idle stretch before the first plug."""
    sig = [(t, text) for t, source, text in driver["events"] if source == "sig"]
    first_plug = driver["repetitions"][0]["plug_ms"] if driver["repetitions"] else float("inf")
    idle = [(t, text) for t, text in sig if t < first_plug]
    list_runs, periods, last_a2 = [], [], None
    for i, (t, text) in enumerate(idle):
        if text == "A2":
            if last_a2 is not None:
                periods.append(t - last_a2)
            last_a2 = t
            nxt = next((u for u, name in idle[i + 1:] if name == "A0"), None)
            if nxt is not None:
                list_runs.append(nxt - t)
    return {"list_run_ms": summary(list_runs), "poll_period_ms": summary(periods)}


def cmd_upgrade_summary(args):
    with open(args.driver_json) as source:
        driver = json.load(source)
    if not driver.get("ok"):
        raise SystemExit("the driver run failed; see its log")
    runs = upgrade_breakdown(driver)
    result = {"runs": runs, **{key: summary([r[key] for r in runs]) for key in runs[0]}}
    result["startup_memory_kB"] = driver["startup"]["memory"]
    result["compare_ms"] = summary(driver["own_work"]["compare_ms"])
    result["list_parse_us"] = driver["own_work"]["list_parse_us"]
    result["idle"] = idle_poll_figures(driver)
    write_json(args.out, result)


# ---------------------------------------------------------------- report

def fmt(s, scale=1.0, digits=3, unit=""):
    if not s:
        return "n/a"
    text = f"{s['median'] * scale:.{digits}f}{unit}"
    if s["n"] > 1:
        text += f" [{s['min'] * scale:.{digits}f}–{s['max'] * scale:.{digits}f}]"
    return text


def cmd_report(args):
    d = args.dir

    def load(name):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return None
        with open(path) as source:
            return json.load(source)

    rows = []
    for mode, label in (("real", "real mode"), ("sim", "simulator"), ("real_xcb", "real mode, X11 (Xvfb)"),
                        ("real_xcb_glx", "X11 with Qt's OpenGL integration forced on (as before the cut)")):
        s = load(f"startup_{mode}.json")
        if s:
            n = s["window_s"]["n"]
            rows.append((f"start-up to window shown, {label} (n={n})", fmt(s["window_s"], 1000, 0, " ms"), "< 250 ms"))
            rows.append((f"start-up to first scan, {label} (n={n})", fmt(s["first_scan_s"], 1000, 0, " ms"), ""))
            rows.append((f"VmHWM after start-up, {label} (n={n})", fmt(s["VmHWM_kB"], 1 / 1024, 1, " MB"), "< 60 MB"))
            rows.append((f"VmRSS after start-up, {label} (n={n})", fmt(s["VmRSS_kB"], 1 / 1024, 1, " MB"), ""))
    for mode, label in (("real", "real mode, real dfu-util, empty virtual bus"), ("sim", "simulator"),
                        ("real_xcb", "real mode on X11 (Xvfb)")):
        i = load(f"idle_{mode}.json")
        if i:
            rows.append((f"idle CPU, {label} ({i['seconds']:.0f} s)",
                         f"{i['cpu_s_per_min']:.2f} s/min = {i['percent_of_one_core']:.2f} % of one core "
                         f"(tool {i['tool_cpu_s_per_min']:.2f}, children {i['children_cpu_s_per_min']:.2f} s/min)",
                         "< 1 %"))
            if "polls" in i:
                rows.append((f"idle polls, {label}",
                             f"{i['polls']:.0f} polls, period {i['poll_period_ms']:.0f} ms, "
                             f"{i['cpu_ms_per_poll']:.1f} ms CPU per poll (perf task-clock: "
                             f"{i.get('perf_percent_of_one_core', float('nan')):.2f} %)", ""))
    tv = load("timev_real.json")
    if tv:
        t = tv["time_v"]
        rows.append((f"/usr/bin/time -v: start-up, {tv['idle_seconds']:.0f} s polling, SIGTERM shutdown",
                     f"max RSS {int(t['Maximum resident set size (kbytes)']) / 1024:.1f} MB, "
                     f"user {t['User time (seconds)']} s, system {t['System time (seconds)']} s, "
                     f"wall {t['Elapsed (wall clock) time (h:mm:ss or m:ss)']}, "
                     f"{t['Minor (reclaiming a frame) page faults']} minor faults", ""))
    det = load("detect.json")
    if det:
        n = det["b2_s"]["n"]
        rows.append((f"detection: plug to \"Device connected with:\" (n={n})",
                     fmt(det["device_connected_s"], 1000, 0, " ms"), ""))
        rows.append((f"detection: plug to \"SM_B: entered B2\" (n={n})", fmt(det["b2_s"], 1000, 0, " ms"), ""))
    up, bare = load("upgrade.json"), load("bare.json")
    if up and bare:
        n = up["total_s"]["n"]
        rows.append((f"upgrade, tool: click to \"Done. Disconnect USB cable.\" (n={n})", fmt(up["total_s"], 1, 2, " s"), ""))
        rows.append((f"upgrade, bare dfu-util sequence (n={bare['total_s']['n']})", fmt(bare["total_s"], 1, 2, " s"), ""))
        added = up["total_s"]["median"] - bare["total_s"]["median"]
        ratio = up["total_s"]["median"] / bare["total_s"]["median"]
        rows.append(("upgrade: seconds the tool adds (difference of the medians)",
                     f"{added:.2f} s (ratio {ratio:.3f})", "≤ 2.5 s"))
        # Repetition i of both ran with the same return delay of the unit.
        paired = [t["total_s"] - b["total_s"] for t, b in zip(up["runs"], bare["runs"])]
        rows.append((f"upgrade: seconds the tool adds, paired by repetition (n={len(paired)})",
                     fmt(summary(paired), 1, 2, " s"), "≤ 2.5 s"))
        rows.append((f"VmHWM after a complete upgrade (driver, n={n})", fmt(up["VmHWM_after_kB"], 1 / 1024, 1, " MB"), "< 60 MB"))
    print("| Figure | Median [min–max] | Goal |")
    print("|---|---|---|")
    for name, value, goal in rows:
        print(f"| {name} | {value} | {goal} |")
    steps = [(label, load(f"startup_{mode}.json")) for mode, label in
             (("real", "offscreen"), ("real_xcb", "X11"), ("real_xcb_glx", "X11, OpenGL integration"))]
    steps = [(label, s) for label, s in steps if s]
    if steps:
        print()
        print("Start-up, step by step (real mode; medians [min–max] in ms, each step ending at its log line):")
        print()
        print("| Step | " + " | ".join(label for label, _ in steps) + " |")
        print("|---|" + "---|" * len(steps))
        for name, _ in STARTUP_STEPS:
            print(f"| {name} | " + " | ".join(fmt(s["steps_s"].get(name), 1000, 1) for _, s in steps) + " |")
    if up and bare:
        print()
        print("Upgrade, phase by phase (medians [min–max], seconds):")
        print()
        print("| Phase | Tool | Bare sequence |")
        print("|---|---|---|")
        phases = [
            ("click → download starts (the click ends the A4 pause, then one list run)",
             "click_to_download_s", None),
            ("  of which until the pause has ended", "click_pause_s", None),
            ("download with leave (dfu-util)", "download_s", "download_s"),
            ("unit away (3.0 to 3.4 s) until the scan that sees it back (500 ms poll; bare: 50 ms)",
             "downloaded_to_return_scan_s", "wait_return_s"),
            ("the list run that sees it back", "return_scan_s", None),
            ("reading OTP and information block (two uploads)", "read_info_s", None),
            ("sig_DevConn → read-back starts (A4: the request, or ending the pause and a list run)",
             "devconn_to_verify_s", None),
            ("read-back 788000 bytes and compare", "readback_and_compare_s", None),
            ("result to \"Done\" in the window (queued signal)", "matches_to_done_s", None),
        ]
        for name, tool_key, bare_key in phases:
            bare_text = fmt(bare[bare_key], 1, 3) if bare_key else ""
            print(f"| {name} | {fmt(up[tool_key], 1, 3)} | {bare_text} |")
        waited = sum(r["verify_waited_for_pause"] for r in up["runs"])
        print(f"| (SM_A had begun its A4 pause before the read-back request in {waited} of {len(up['runs'])} upgrades) | | |")
        print(f"| bare: read-back (dfu-util -U) | | {fmt(bare['readback_s'], 1, 3)} |")
        print(f"| bare: cmp | | {fmt(bare['cmp_s'], 1, 3)} |")
        print(f"| **total** | {fmt(up['total_s'], 1, 2)} | {fmt(bare['total_s'], 1, 2)} |")
        print()
        print(f"Tool CPU during the upgrade: {fmt(up['tool_cpu_s'], 1, 2, ' s')} (its own threads), "
              f"{fmt(up['children_cpu_s'], 1, 2, ' s')} (dfu-util children). "
              f"Compare of 788000 bytes: {fmt(up['compare_ms'], 1, 2, ' ms')}; one list parse: "
              f"{up['list_parse_us']:.1f} µs. Driver idle stretch: list run "
              f"{fmt(up['idle']['list_run_ms'], 1, 1, ' ms')}, poll period {fmt(up['idle']['poll_period_ms'], 1, 0, ' ms')}.")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--tool")
        p.add_argument("--simulator")
        p.add_argument("--sim-state")
        p.add_argument("--virtual-lib")
        p.add_argument("--virtual-unit")
        p.add_argument("--empty-bus")
        p.add_argument("--out", required=True)
        return p

    p = common(sub.add_parser("startup"))
    p.add_argument("--mode", choices=["sim", "real"], required=True)
    p.add_argument("--qpa", help="Qt platform plugin (default offscreen; xcb needs DISPLAY)")
    p.add_argument("--repetitions", type=int, default=7)
    p.set_defaults(func=cmd_startup)

    p = common(sub.add_parser("idle"))
    p.add_argument("--mode", choices=["sim", "real"], required=True)
    p.add_argument("--qpa", help="Qt platform plugin (default offscreen; xcb needs DISPLAY)")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--settle", type=float, default=3)
    p.add_argument("--perf", action="store_true")
    p.set_defaults(func=cmd_idle)

    p = common(sub.add_parser("timev"))
    p.add_argument("--mode", choices=["sim", "real"], required=True)
    p.add_argument("--seconds", type=float, default=10)
    p.set_defaults(func=cmd_timev)

    p = common(sub.add_parser("detect"))
    p.add_argument("--bus", required=True)
    p.add_argument("--repetitions", type=int, default=7)
    p.set_defaults(func=cmd_detect)

    p = common(sub.add_parser("bare"))
    p.add_argument("--bus", required=True)
    p.add_argument("--dfu-util", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--old-image", required=True)
    p.add_argument("--repetitions", type=int, default=5)
    p.add_argument("--return-poll-s", type=float, default=0.05,
                   help="pause between the list runs that wait for the unit's return")
    p.add_argument("--return-delays", default="3000,3100,3200,3300,3400",
                   help="the unit's absence after the download, per repetition in turn (ms)")
    p.set_defaults(func=cmd_bare)

    p = sub.add_parser("upgrade-summary")
    p.add_argument("--driver-json", required=True)
    p.add_argument("--out", required=True)
    p.set_defaults(func=cmd_upgrade_summary)

    p = sub.add_parser("report")
    p.add_argument("--dir", required=True)
    p.set_defaults(func=cmd_report)

    args = parser.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
