"""The debugger server end to end: qv16jtag runs a script with `gdb_server`
against qv16sim, and a real debugger (LLDB 19 through its Python API, or
lldb-dap-19 as an editor drives it) or a small client of the remote protocol
drives it, on tests/debug/app.c built at test time with clang 19 and lld 19
for MSP430 (-O0 -gdwarf-4).

Run as `gdb_cases.py CASE`; exits 77 (skipped) when LLDB 19, its Python
module, lldb-dap-19 (for the editor's case), clang 19 with an MSP430 target
or lld 19 is missing. Waits are bounded by LIMIT seconds only as a guard
against a hang.
"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = float(os.environ.get("QV16_GDB_LIMIT", "120"))
SKIP = 77


class Failure(Exception):
    pass


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def check(condition, what):
    if not condition:
        raise Failure(what)


def poll_until(done, what):
    """Polls `done` until it holds; fails with `what` once LIMIT seconds have passed."""
    give_up = time.monotonic() + LIMIT
    while not done():
        check(time.monotonic() < give_up, what)
        time.sleep(0.002)


# ---- the program -------------------------------------------------------------------


def tool(env_name, *names):
    """The program `env_name` names (CMake passes what it found), else the
    first of `names` on the PATH; skips the case without one."""
    found = os.environ.get(env_name)
    if not found or not os.path.exists(found):   # CMake names a tool it did not find ...-NOTFOUND
        found = next((shutil.which(name) for name in names if shutil.which(name)), None)
    if not found:
        skip("no " + names[0])
    return found


def build_program(work):
    """app.elf and app.hex in `work`, built with clang 19 and lld 19 (they
    emit the call-frame information that backtraces need); the line numbers of
    the marked lines."""
    cc = tool("QV16_DEBUG_CC", "clang-19")
    lld = tool("QV16_DEBUG_LLD", "ld.lld-19")
    objcopy = tool("QV16_OBJCOPY", "llvm-objcopy-19", "llvm-objcopy")
    probe = subprocess.run([cc, "--target=msp430", "-ffreestanding", "-c", "-x", "c", os.devnull,
                            "-o", os.path.join(work, "probe.o")], capture_output=True)
    if probe.returncode != 0:
        skip("No MSP430 target in " + cc)
    source = os.path.join(HERE, "app.c")
    obj, elf = os.path.join(work, "app.o"), os.path.join(work, "app.elf")
    subprocess.run([cc, "--target=msp430", "-O0", "-gdwarf-4", "-ffreestanding", "-c", source, "-o", obj], check=True)
    subprocess.run([lld, "-T", os.path.join(HERE, "app.ld"), obj, "-o", elf], check=True)
    subprocess.run([objcopy, "-O", "ihex", elf, os.path.join(work, "app.hex")], check=True)
    lines = {}
    with open(source) as f:
        for number, text in enumerate(f, 1):
            m = re.search(r"/\* line: (.*) \*/", text)
            if m:
                lines[m.group(1)] = number
    return elf, lines


# ---- LLDB ---------------------------------------------------------------------------


def import_lldb(work):
    """The lldb module from a private copy of LLDB 19's package, its _lldb
    extension pointed at liblldb-19.so.1 (the package's own link dangles)."""
    if "lldb" in sys.modules:   # a case with more than one run
        return sys.modules["lldb"]
    lldb19 = shutil.which("lldb-19")
    if not lldb19:
        skip("no lldb-19")
    where = subprocess.run([lldb19, "-P"], capture_output=True, text=True).stdout.strip()
    package = os.path.join(where, "lldb")
    if not os.path.isdir(package):
        skip("no python3-lldb-19 (no %s)" % package)
    library = None
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines():
        m = re.search(r"liblldb-19\.so\.1 .*=> (\S+)", line)
        if m:
            library = m.group(1)
    if not library:
        skip("no liblldb-19.so.1")
    copy = os.path.join(work, "py")
    shutil.copytree(package, os.path.join(copy, "lldb"), symlinks=True)
    for ext in glob.glob(os.path.join(copy, "lldb", "_lldb*.so")):
        os.remove(ext)
        os.symlink(library, ext)
    sys.path.insert(0, copy)
    import lldb
    return lldb


# ---- qv16jtag with gdb_server ---------------------------------------------------------


class Tool:
    """qv16jtag running `script` in `work`; its standard error is collected."""

    def __init__(self, work, script, sim_options=""):
        with open(os.path.join(work, "script.jtag"), "w") as f:
            f.write(script)
        # The flash journal goes into the work folder, on POSIX and (through
        # the wine wrapper) on Windows alike.
        state = os.path.join(work, "state")
        env = dict(os.environ, TMP=work, QV16SIM_OPTIONS=sim_options, XDG_STATE_HOME=state, LOCALAPPDATA=state)
        program = os.environ.get("QV16JTAG", "qv16jtag")
        self.proc = subprocess.Popen([program, "-f", "script.jtag"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.port = None
        self.listening = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        check(self.listening.wait(LIMIT), "no listening line")
        check(self.port, "gdb_server did not listen:\n" + self.text())

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").replace("\r", "")
            self.lines.append(line)
            m = re.search(r"gdb_server: listening on [0-9.]+:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                self.listening.set()
        self.listening.set()

    def text(self):
        return "".join(self.lines)

    def finish(self):
        try:
            self.proc.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("qv16jtag did not end:\n" + self.text())
        self.reader.join(LIMIT)
        return self.text()


def verdicts(work):
    with open(os.path.join(work, "pf.log")) as f:
        return f.read().split()


def sim_stats(work):
    """Figures of the simulator's --stats file."""
    with open(os.path.join(work, "sim.stats")) as f:
        return {k: int(v) for k, v in (line.split() for line in f)}


PROLOGUE = "pfl_file pf.log\npfl_on\nopen sim\nident\n"
LOAD = "erase_mpage 8000\nerase_mpage fe00\nprog_file app.hex\n"
EPILOGUE = "sync_cpu\nverify_file app.hex\nclose\nquit\n"


# ---- a small client of the remote protocol, for counting -------------------------------


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.buffer = b""
        self.ask("QStartNoAckMode")

    def packet(self):
        while True:
            m = re.search(rb"\$([^#]*)#[0-9a-f]{2}", self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                return m.group(1).decode("latin1")
            data = self.sock.recv(65536)
            check(data, "the server closed the connection")
            self.buffer += data

    def ask(self, data, wait=True):
        sum_ = sum(data.encode("latin1")) & 0xFF
        self.sock.sendall(("$%s#%02x" % (data, sum_)).encode("latin1"))
        if not wait:
            return None
        answer = self.packet()
        while data.startswith("qRcmd") and answer.startswith("O") and answer != "OK":
            answer = self.packet()
        if data.startswith("+") or data == "QStartNoAckMode":
            pass
        return answer

    def monitor(self, text):
        """A monitor command's output."""
        self.ask("qRcmd," + text.encode().hex(), wait=False)
        said = ""
        while True:
            answer = self.packet()
            if answer == "OK" or not answer.startswith("O"):
                return said
            said += bytes.fromhex(answer[1:]).decode("latin1")

    def pc(self):
        regs = self.ask("g")
        return int(regs[2:4] + regs[0:2], 16)

    def close(self):
        self.sock.close()


def symbol(elf, name, size=False):
    """The address of `name` in the ELF; with `size`, its address and size."""
    objcopy = os.environ.get("QV16_OBJCOPY") or shutil.which("llvm-objcopy") or "llvm-objcopy"
    nm = objcopy.replace("objcopy", "nm")
    out = subprocess.run([nm, "-S", elf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3] == name:
            address = int(parts[0], 16)
            return (address, int(parts[1], 16)) if size else address
    raise Failure("no symbol " + name)


def line_address(elf, line):
    """The first address of source line `line` (of app.c) in the ELF's line table."""
    objcopy = os.environ.get("QV16_OBJCOPY") or shutil.which("llvm-objcopy") or "llvm-objcopy"
    out = subprocess.run([objcopy.replace("objcopy", "dwarfdump"), "--debug-line", elf], capture_output=True,
                         text=True).stdout
    for row in out.splitlines():
        parts = row.split()
        if len(parts) >= 3 and parts[0].startswith("0x") and int(parts[1]) == line and "is_stmt" in row:
            return int(parts[0], 16)
    raise Failure("no address for line %d" % line)


# ---- LLDB sessions ------------------------------------------------------------------------


class Debugger:
    """LLDB connected to the server on `port`, the program's ELF as its target."""

    def __init__(self, lldb, elf, port):
        self.lldb = lldb
        self.dbg = lldb.SBDebugger.Create()
        self.dbg.SetAsync(False)
        self.dbg.SetAsync(False)
        if os.environ.get("QV16_GDB_LOG"):   # the packets, for a look at a failing case
            self.command("log enable -f %s gdb-remote packets" % os.environ["QV16_GDB_LOG"])
        self.target = self.dbg.CreateTarget(elf)
        check(self.target.IsValid(), "LLDB does not take " + elf)
        error = lldb.SBError()
        self.process = self.target.ConnectRemote(self.dbg.GetListener(), "connect://127.0.0.1:%d" % port,
                                                 "gdb-remote", error)
        check(error.Success() and self.process.IsValid(), "connect: %s" % error.GetCString())

    def command(self, text):
        result = self.lldb.SBCommandReturnObject()
        self.dbg.GetCommandInterpreter().HandleCommand(text, result)
        check(result.Succeeded(), "%s: %s" % (text, result.GetError()))
        return result.GetOutput()

    def frame(self):
        return self.process.GetSelectedThread().GetFrameAtIndex(0)

    def pc(self):
        return self.frame().GetPC()

    def line(self):
        return self.frame().GetLineEntry().GetLine()

    def local(self, name):
        value = self.frame().FindVariable(name)
        check(value.IsValid(), "no variable " + name)
        return value.GetValueAsUnsigned()

    def word(self, address):
        error = self.lldb.SBError()
        data = self.process.ReadMemory(address, 2, error)
        check(error.Success(), "read 0x%04x: %s" % (address, error.GetCString()))
        return data[0] | data[1] << 8

    def stop_reason(self):
        return self.process.GetSelectedThread().GetStopReason()

    def continue_to_stop(self):
        error = self.process.Continue()
        check(error.Success(), "continue: %s" % error.GetCString())
        check(self.process.GetState() == self.lldb.eStateStopped, "not stopped after continue")

    def break_line(self, lines, key):
        bp = self.target.BreakpointCreateByLocation("app.c", lines[key])
        check(bp.GetNumLocations() >= 1, "no location for the line '%s'" % key)
        return bp

    def wait_state(self, state):
        event = self.lldb.SBEvent()
        listener = self.dbg.GetListener()
        while listener.WaitForEvent(int(LIMIT), event):
            if self.lldb.SBProcess.EventIsProcessEvent(event) and \
                    self.lldb.SBProcess.GetStateFromEvent(event) == state:
                return
        raise Failure("no process state %d" % state)

    def interrupt_running(self):
        """Continue, then the interrupt, in asynchronous mode."""
        self.dbg.SetAsync(True)
        self.process.Continue()
        self.wait_state(self.lldb.eStateRunning)
        self.process.SendAsyncInterrupt()
        self.wait_state(self.lldb.eStateStopped)
        self.dbg.SetAsync(False)

    def detach(self):
        error = self.process.Detach()
        check(error.Success(), "detach: %s" % error.GetCString())
        self.lldb.SBDebugger.Destroy(self.dbg)


def session(work, script, sim_options=""):
    elf, lines = build_program(work)
    lldb = import_lldb(work)
    tool_ = Tool(work, script, sim_options)
    return tool_, Debugger(lldb, elf, tool_.port), elf, lines


def case_debug_session(work):
    """Connect; monitor reset stops at the entry; a line breakpoint in flash
    with the loop's locals; a function breakpoint with its arguments; next
    walks lines; a later line shows the global in RAM; memory and register
    writes reach the target; a running loop is interrupted; after the detach
    verify_file PASSes: no breakpoint word is left in flash."""
    tool_, d, elf, lines = session(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    lldb = d.lldb
    d.command("process plugin packet send g")   # the CPU is parked in RAM after ident
    reply = d.command("process plugin packet monitor reset")
    check("reset" in reply, "monitor reset said: " + reply)
    # LLDB keeps the registers it read before the monitor command: the server's are asked directly.
    regs = d.command("process plugin packet send g")
    entry = symbol(elf, "start")
    check(re.search(r"response: %02x%02x" % (entry & 0xFF, entry >> 8), regs), "PC after reset: " + regs)

    loop = d.break_line(lines, "loop body")
    for hit in range(3):
        d.continue_to_stop()
        check(d.stop_reason() == lldb.eStopReasonBreakpoint, "hit %d: stop reason %d" % (hit, d.stop_reason()))
        check(d.line() == lines["loop body"], "hit %d: line %d" % (hit, d.line()))
        check(d.local("i") == hit, "hit %d: i = %d" % (hit, d.local("i")))
        check(d.local("sum") == sum(2 * k + 3 for k in range(hit)), "hit %d: sum = %d" % (hit, d.local("sum")))
    d.target.BreakpointDelete(loop.GetID())

    function = d.target.BreakpointCreateByName("scale")
    d.continue_to_stop()
    check(d.frame().GetFunctionName() == "scale", "stopped in %s" % d.frame().GetFunctionName())
    check(d.local("value") == 2 and d.local("offset") == 3,   # the call of the third turn, i = 2
          "arguments %d, %d" % (d.local("value"), d.local("offset")))
    d.target.BreakpointDelete(function.GetID())
    first = d.line()
    d.process.GetSelectedThread().StepOver()
    check(d.line() == first + 1, "next from line %d went to line %d" % (first, d.line()))
    check(d.local("twice") == 4, "twice = %d" % d.local("twice"))

    total = symbol(elf, "total")
    after = d.break_line(lines, "endless loop")
    d.continue_to_stop()
    check(d.line() == lines["endless loop"], "at line %d" % d.line())
    check(d.word(total) == 120 + 6 + 9, "total = %d" % d.word(total))   # the loop, depth(3), the swapped pair
    said = d.command("process plugin packet monitor rmem %x 1" % total)   # a console command, its output here
    check("[0x%04x] =  0x0087" % total in said and "[JTAG CMD PASS]" in said, "monitor rmem said: " + said)

    error = lldb.SBError()
    d.process.WriteMemory(total, bytes([0x00, 0x10]), error)
    check(error.Success(), "memory write: %s" % error.GetCString())
    check(d.frame().FindRegister("r15").SetValueFromCString("0x1234"), "register write")
    d.continue_to_stop()   # one turn of the loop: total + 1
    check(d.word(total) == 0x1001, "total after one turn = 0x%04x" % d.word(total))
    check(d.frame().FindRegister("r15").GetValueAsUnsigned() == 0x1234, "r15 after one turn")
    d.target.BreakpointDelete(after.GetID())

    d.interrupt_running()
    thread = d.process.GetSelectedThread()
    check(thread.GetStopReason() == lldb.eStopReasonSignal and thread.GetStopReasonDataAtIndex(0) == 2,
          "interrupt: stop reason %d" % thread.GetStopReason())
    main, main_size = symbol(elf, "main", size=True)
    check(main <= d.pc() < main + main_size, "interrupted at 0x%04x" % d.pc())
    d.detach()
    out = tool_.finish()
    # One verdict per line of the script, and one for the monitor's rmem.
    check(verdicts(work) == ["PASS"] * 12, "verdicts %s\n%s" % (verdicts(work), out))


def case_backtrace_and_globals(work):
    """What call-frame information gives: a struct field through a pointer
    and a global by name; at the bottom of a recursion three levels deep the
    backtrace names every frame with its argument and ends at the start
    routine; `up` shows a caller's locals; `finish` from the middle of a
    function returns to its caller, the global changed on the way."""
    tool_, d, elf, lines = session(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    d.command("process plugin packet monitor reset")
    pointer = d.break_line(lines, "through pointer")
    d.continue_to_stop()
    check(d.frame().GetFunctionName() == "swap", "stopped in %s" % d.frame().GetFunctionName())
    said = d.command("p p->left") + d.command("p p->right")
    check(re.search(r"\) 7\b.*\) 9\b", said, re.S), "the fields through the pointer: " + said)
    check(re.search(r"\(volatile unsigned int\) 120\b", d.command("p total")), "p total")
    d.target.BreakpointDelete(pointer.GetID())

    d.break_line(lines, "recursion bottom")
    d.continue_to_stop()
    thread = d.process.GetSelectedThread()
    names = [thread.GetFrameAtIndex(k).GetFunctionName() for k in range(thread.GetNumFrames())]
    check(names == ["depth"] * 4 + ["main", "start"], "frames %s" % names)
    arguments = [thread.GetFrameAtIndex(k).FindVariable("n").GetValueAsUnsigned() for k in range(4)]
    check(arguments == [0, 1, 2, 3], "arguments n of the frames: %s" % arguments)
    said = d.command("bt")
    check(all("depth(n=%d)" % n in said for n in range(4)) and "`start" in said, "bt said:\n" + said)
    check(re.search(r"\(unsigned int\) 0\b", d.command("p deepest")), "p deepest before the bottom's line")

    said = d.command("up") + d.command("frame variable")
    check("depth(n=1)" in said and re.search(r"\bn = 1\b", said), "up, frame variable said:\n" + said)
    said = d.command("up 3") + d.command("frame variable")
    check("`main" in said and re.search(r"sum = 120\b", said) and "pair = (left = 9, right = 7)" in said,
          "main's locals:\n" + said)

    d.command("frame select 0")
    d.command("finish")   # from the middle of depth(0): back in depth(1), after its call
    check(d.frame().GetFunctionName() == "depth" and d.local("n") == 1, "finish stopped in %s, n = %d" %
          (d.frame().GetFunctionName(), d.local("n")))
    check(thread.GetNumFrames() == 5, "frames after finish: %d" % thread.GetNumFrames())
    check(re.search(r"\(unsigned int\) 1\b", d.command("p deepest")), "p deepest after finish")
    d.detach()
    out = tool_.finish()
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


def case_load_from_debugger(work):
    """A second session: the program loaded into erased flash by the debugger
    (vFlashErase, vFlashWrite, vFlashDone), reset, run to a breakpoint; the
    loaded flash then verifies against the file."""
    tool_, d, elf, lines = session(work, PROLOGUE + "erase_main\ngdb_server 0\n" + EPILOGUE)
    d.command("target modules load --load --slide 0")
    d.command("process plugin packet monitor reset")
    d.break_line(lines, "loop body")
    d.continue_to_stop()
    check(d.stop_reason() == d.lldb.eStopReasonBreakpoint, "stop reason %d" % d.stop_reason())
    check(d.line() == lines["loop body"] and d.local("i") == 0, "at line %d, i = %d" % (d.line(), d.local("i")))
    d.detach()
    out = tool_.finish()
    check(verdicts(work) == ["PASS"] * 9, "verdicts %s\n%s" % (verdicts(work), out))


def case_breakpoint_detach(work):
    """The short session that the Windows build also runs under wine:
    connect, a breakpoint in flash, detach; the flash verifies after it."""
    tool_, d, elf, lines = session(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    d.command("process plugin packet monitor reset")
    d.break_line(lines, "loop body")
    d.continue_to_stop()
    check(d.line() == lines["loop body"] and d.local("i") == 0, "at line %d, i = %d" % (d.line(), d.local("i")))
    d.detach()
    out = tool_.finish()
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


def case_acknowledgements(work):
    """Until no-ack mode a good packet is answered '+', one with a bad
    checksum '-'; a '-' from the debugger brings the last reply again; an
    unknown packet gets the empty reply."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + "gdb_server 0\nclose\nquit\n")
    sock = socket.create_connection(("127.0.0.1", tool_.port), timeout=LIMIT)

    def exchange(sent, expected):
        sock.sendall(sent)
        got = b""
        while len(got) < len(expected):
            data = sock.recv(len(expected) - len(got))
            check(data, "connection closed")
            got += data
        check(got == expected, "sent %r, got %r, expected %r" % (sent, got, expected))

    exchange(b"$?#00", b"-")
    exchange(b"$?#3f", b"+$T05thread:1;#d7")
    exchange(b"-", b"$T05thread:1;#d7")
    exchange(b"+$qNoSuchThing#bb", b"+$#00")
    exchange(b"+$QStartNoAckMode#b0", b"+$OK#9a")
    exchange(b"$?#00$?#3f", b"$T05thread:1;#d7")   # no answer to the bad one, and no '+'
    exchange(b"$k#6b", b"$X09#c1")
    sock.close()
    out = tool_.finish()
    check(verdicts(work)[-3:] == ["PASS"] * 3, "verdicts %s\n%s" % (verdicts(work), out))


def frame(data):
    """`data` (bytes) framed as a packet: '$', the data, '#' and its checksum."""
    return b"$" + data + b"#%02x" % (sum(data) & 0xFF)


STOP = b"+" + frame(b"T05thread:1;")   # the answer to "?", acknowledged
E01, E02 = b"+" + frame(b"E01"), b"+" + frame(b"E02")

# What a debugger may send that the server must refuse without harm: sent,
# then the bytes that must come back (with acknowledgements on). A packet
# that came damaged gets '-'; one longer than PacketSize its error (sent
# again it would be as long); one whose frame never ends is dropped at the
# next '$'.
# clang-format off
MALFORMED = [
    (b"$m8000,2#00",                          b"-"),           # wrong checksum
    (b"$?#zz",                                b"-"),           # checksum digits that are no hex
    (b"$m8000,2" + frame(b"?"),               STOP),           # no '#': the next packet starts anew
    (b'$*"#4c',                               b"-"),           # a run length with nothing to repeat
    (frame(b"m8000*"),                        b"-"),           # a run mark without its count
    (frame(b"M1c00,1:" + b"0" * 0x2400),      E01),            # longer than PacketSize
    (b"$M1c00,1:" + b"0" * 0x2400 + b"#00",   b"-"),           # ... and with a wrong checksum
    (frame(b"m0,ffffffff"),                   E01),
    (frame(b"m10000,1"),                      E01),            # past 0xFFFF
    (frame(b"mffff,2"),                       E01),
    (frame(b"m123456789,1"),                  E01),            # an address of nine digits
    (frame(b"M8000,ffffffff:00"),             E01),
    (frame(b"M1c00,1:0"),                     E01),            # odd count of hex digits
    (frame(b"M1c00,1:000"),                   E01),
    (frame(b"Mffff,2:0000"),                  E01),
    (frame(b"X1c00,1:}"),                     E01),            # an escape at the end
    (frame(b"X1c00,2:a}"),                    E01),
    (frame(b"X1c00,ffffffff:a"),              E01),
    (frame(b"Z0,8001,2"),                     E02),            # odd address
    (frame(b"Z0,0,2"),                        E02),            # neither RAM nor flash
    (frame(b"Z0,10000,2"),                    E01),
    (frame(b"Z0,8000,4"),                     E01),            # a kind other than a 16-bit word
    (frame(b"vFlashWrite:1c00:ab"),           E02),            # RAM
    (frame(b"vFlashWrite:ffff:ab}]"),         E01),            # past the end
    (frame(b"vFlashWrite:8000:ab"),           E02),            # flash not erased
    (frame(b"vFlashErase:8000,100"),          E02),            # half a segment
    (frame(b"vFlashErase:8100,200"),          E02),            # across two segments
    (frame(b"vFlashErase:1c00,200"),          E02),            # RAM
    (frame(b"vFlashErase:ff00,200"),          E01),            # past the end
    (frame(b"P99=0000"),                      E01),            # no register 0x99
    (frame(b"p99"),                           E01),
    (frame(b"P0=12"),                         E01),
    (frame(b"qXfer:features:read:target.xml:ffff,10"),        b"+" + frame(b"l")),   # past the end
    (frame(b"qXfer:memory-map:read::ffffffff,ffffffff"),      b"+" + frame(b"l")),
    (frame(b"qRcmd,726"),                     E01),            # odd count of hex digits
    (frame(b"?"),                             STOP),
]
# clang-format on


def case_malformed_packets(work):
    """Every packet of MALFORMED gets its refusal (or '-', or the empty
    reply) and changes nothing: after the session the loaded program verifies
    (a partial vFlashErase once erased whole segments, and a vFlashWrite over
    flash not erased programmed over the program). Bytes after the kill's
    reply are ignored."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    sock = socket.create_connection(("127.0.0.1", tool_.port), timeout=LIMIT)
    for sent, expected in MALFORMED + [(frame(b"k"), b"+" + frame(b"X09"))]:
        sock.sendall(sent)
        got = b""
        while got != b"-" and not re.fullmatch(rb"\+\$[^#]*#..", got, re.S):   # one '-' or one acknowledged reply
            data = sock.recv(1)
            check(data, "connection closed after %r" % sent[:40])
            got += data
        check(got == expected, "sent %r, got %r, expected %r" % (sent[:40], got, expected))
    try:
        sock.sendall(frame(b"vFlashErase:8000,200") + b"$m80")   # after the end, and half a packet
    except OSError:
        pass
    sock.close()
    out = tool_.finish()
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


# ---- an editor: lldb-dap over the Debug Adapter Protocol -------------------------------------


def case_editor_session(work):
    """lldb-dap-19 driven over its standard input and output exactly as an
    editor drives it: initialize; attach with gdb-remote among the attach
    commands; a breakpoint set by the source path the compiler recorded,
    verified; configurationDone, after which the program runs to it (the
    stopped event); a stack trace with source and line; the scopes (locals,
    globals, registers) and their variables; next; a global evaluated;
    disconnect. Then gdb_server and verify_file PASS."""
    from dap_client import Dap, DapError
    elf, lines = build_program(work)
    dap_program = tool("QV16_LLDB_DAP", "lldb-dap-19")
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    dap = Dap(dap_program, LIMIT)
    try:
        source = os.path.join(HERE, "app.c")   # as the compiler was given it, and recorded it
        line = lines["through pointer"]
        dap.request("initialize", {"clientID": "qv16-test", "adapterID": "lldb-dap", "linesStartAt1": True,
                                   "columnsStartAt1": True, "pathFormat": "path"})
        attach = dap.send("attach", {"program": elf, "attachCommands": [
            "gdb-remote %d" % tool_.port, "process plugin packet monitor reset"]})
        dap.event("initialized")
        set_ = dap.request("setBreakpoints", {"source": {"path": source}, "breakpoints": [{"line": line}]})
        bp = set_["breakpoints"][0]
        check(bp.get("verified") and bp.get("line") == line, "breakpoint: %s" % bp)
        check(dap.response(attach).get("success"), "attach failed")
        dap.request("configurationDone")
        stopped = dap.event("stopped")["body"]
        check(stopped.get("reason") == "breakpoint" and bp["id"] in stopped.get("hitBreakpointIds", []),
              "stopped: %s" % stopped)
        thread = stopped["threadId"]

        frames = dap.request("stackTrace", {"threadId": thread, "startFrame": 0, "levels": 20})["stackFrames"]
        check([f["name"] for f in frames] == ["swap", "main", "start"], "frames %s" % frames)
        check(all(f["source"]["path"] == source and f["line"] > 0 for f in frames[:2]), "frames %s" % frames)
        check(frames[0]["line"] == line, "top frame at line %d" % frames[0]["line"])
        scopes = {sc["name"]: sc["variablesReference"]
                  for sc in dap.request("scopes", {"frameId": frames[0]["id"]})["scopes"]}
        check(set(scopes) >= {"Locals", "Globals", "Registers"}, "scopes %s" % list(scopes))

        def variables(reference):
            return {v["name"]: v for v in dap.request("variables", {"variablesReference": reference})["variables"]}

        local = variables(scopes["Locals"])
        check(local["kept"]["value"] == "7" and "p" in local, "locals %s" % local)
        pair = variables(local["p"]["variablesReference"])   # the struct behind the pointer
        check(pair["left"]["value"] == "7" and pair["right"]["value"] == "9", "*p %s" % pair)
        glob = variables(scopes["Globals"])
        check(glob["total"]["value"] == "120" and glob["deepest"]["value"] == "0", "globals %s" % glob)
        registers = {}
        for group in variables(scopes["Registers"]).values():
            registers.update(variables(group["variablesReference"]))
        pc = registers["pc"]["value"].split()[0]   # "0x8042 app.elf`swap + 20 at app.c:20:15"
        check(int(pc, 16) == int(frames[0]["instructionPointerReference"], 16) and "sp" in registers,
              "registers %s" % registers)

        dap.request("next", {"threadId": thread})
        check(dap.event("stopped")["body"].get("reason") == "step", "next did not stop as a step")
        frames = dap.request("stackTrace", {"threadId": thread, "startFrame": 0, "levels": 1})["stackFrames"]
        check(frames[0]["line"] == line + 1, "next went to line %d" % frames[0]["line"])
        for expression, value in (("total", "120"), ("p->left", "9")):
            result = dap.request("evaluate", {"expression": expression, "frameId": frames[0]["id"],
                                              "context": "watch"})["result"]
            check(re.search(r"\b%s$" % value, result), "%s evaluated to %s" % (expression, result))
        dap.request("disconnect", {"terminateDebuggee": False})
    except DapError as error:
        raise Failure(str(error))
    finally:
        dap.close()
    out = tool_.finish()
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


# ---- costs, counted by the simulator ------------------------------------------------------

COUNTED = PROLOGUE + LOAD + "gdb_server 0\nclose\nquit\n"
MAX_STEP_EXCHANGES = 6


def counted_run(work, talk):
    """One run of COUNTED with `talk(client)` as the debugger; the
    simulator's figures."""
    build_program(work)
    stats = os.path.join(work, "sim.stats")
    if os.path.exists(stats):
        os.remove(stats)
    tool_ = Tool(work, COUNTED, "--stats " + stats)
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    talk(client)
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    check(verdicts(work)[-3:] == ["PASS", "PASS", "PASS"], "verdicts %s\n%s" % (verdicts(work), out))
    return sim_stats(work)


class LinkLog:
    """The tool's link log (korjtaginterface.log in TMP), which records every
    exchange with the adapter as it is made: the exchanges since the last look.
    The simulator's own count (--stats) is a total at exit and, on a loaded
    machine, can differ by one from run to run in the steps before the server
    starts; the log counts inside the session exactly."""

    QUIET = re.compile(r"atm_jtag_(shift_IR|shift_DR|queue_init) entered|returns")

    def __init__(self, work):
        self.path = os.path.join(work, "korjtaginterface.log")
        self.seen = self._size()

    def _size(self):
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def exchanges(self, strict=True):
        """Batches since the last look; `strict`: fail on any other entry
        that could be an exchange of its own."""
        with open(self.path, "rb") as f:
            f.seek(self.seen)
            text = f.read().decode("latin1")
        self.seen += len(text)
        count = 0
        for line in text.splitlines():
            if "atm_jtag_queue_exec entered" in line:
                count += 1
            elif strict and "entered" in line and not self.QUIET.search(line):
                raise Failure("not a batch: " + line)   # a text command would go uncounted
        return count


def case_step_cost(work):
    """Each of the program's first instructions, stepped on the host from a
    cold cache (the client reads no memory ahead), costs at most 6 exchanges
    with the adapter; so does the costliest kind, a memory-to-memory ADD whose
    words lie in two windows."""
    elf, _ = build_program(work)
    tool_ = Tool(work, COUNTED)
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    log = LinkLog(work)
    costs, pcs = [], [client.pc()]
    for _ in range(16):
        log.exchanges()
        check(client.ask("s") == "T05thread:1;", "step reply")
        costs.append(log.exchanges())
        pcs.append(client.pc())
    check(pcs[2] == symbol(elf, "main") and symbol(elf, "scale") in pcs,
          "PCs: %s" % " ".join("%04x" % pc for pc in pcs))
    # ADD &1300, &1400 at 11fc: its words in two windows, two memory operands,
    # a memory result; a console command before it makes the server forget
    # what it has read.
    for packet in ("M11fc,6:925200130014", "M1300,2:3412", "M1400,2:0101", "P0=fc11"):
        check(client.ask(packet) == "OK", packet)
    client.ask("qRcmd," + b"rmab".hex())
    log.exchanges()
    check(client.ask("s") == "T05thread:1;", "step reply")
    worst = log.exchanges()
    check(client.ask("m1400,2") == "3513" and client.pc() == 0x1202, "the ADD's result")
    check(client.ask("k") == "X09", "kill")
    client.close()
    tool_.finish()
    print("exchanges per step: %s; ADD &1300, &1400: %d" % (costs, worst))
    check(max(costs + [worst]) <= MAX_STEP_EXCHANGES, "a step cost %d exchanges" % max(costs + [worst]))


def endless_loop(work):
    """The address of the endless loop's first line: too far for a host run
    from the reset (the long call lies before it), so that a breakpoint there
    goes into flash."""
    elf, lines = build_program(work)
    return elf, line_address(elf, lines["endless loop"])


def case_breakpoint_hits(work):
    """Five hits of one breakpoint in flash rewrite the flash no more than one
    hit, with the debugger taking the breakpoint out at every stop and putting
    it back before it resumes (the net change is none); each hit resumes by
    stepping the original instruction (the loop's counter counts on by one)."""
    elf, loop = endless_loop(work)
    total = symbol(elf, "total")
    per_hit = []

    def hits(n):
        def talk(client):
            log = LinkLog(work)
            counts = []
            for hit in range(n):
                log.exchanges(strict=False)
                check(client.ask("Z0,%x,2" % loop) == "OK", "Z0")
                check(client.ask("c") == "T05thread:1;", "stop reply")
                check(client.pc() == loop, "hit %d at 0x%04x" % (hit, client.pc()))
                word = client.ask("m%x,2" % total)
                counts.append(int(word[2:4] + word[0:2], 16))
                check(client.ask("z0,%x,2" % loop) == "OK", "z0")
                per_hit.append(log.exchanges(strict=False))
            check(counts == list(range(counts[0], counts[0] + n)), "total at the hits: %s" % counts)
        return talk

    one, five = counted_run(work, hits(1)), counted_run(work, hits(5))
    print("one hit: %d erases, %d programs; five hits: %d erases, %d programs; exchanges per hit: %s" %
          (one["flash_erases"], one["flash_programs"], five["flash_erases"], five["flash_programs"], per_hit[1:]))
    check(five["flash_erases"] == one["flash_erases"] and five["flash_programs"] == one["flash_programs"],
          "five hits rewrote flash more often than one")


USB_MODEL = "--usb-model 1000,1000000"   # 1 ms per exchange, 1 MB/s: the time behind a USB adapter


def lldb_counted(work, talk):
    """One run of COUNTED with LLDB as the debugger (its default settings),
    the simulator's clock following the USB model: monitor reset,
    `talk(d, lines, log)` with the link log, detach; the simulator's figures
    and what `talk` returned."""
    elf, lines = build_program(work)
    lldb = import_lldb(work)
    stats = os.path.join(work, "sim.stats")
    if os.path.exists(stats):
        os.remove(stats)
    tool_ = Tool(work, COUNTED, "--stats %s %s" % (stats, USB_MODEL))
    d = Debugger(lldb, elf, tool_.port)
    d.command("process plugin packet monitor reset")
    result = talk(d, lines, LinkLog(work))
    d.detach()
    out = tool_.finish()
    check(verdicts(work)[-3:] == ["PASS", "PASS", "PASS"], "verdicts %s\n%s" % (verdicts(work), out))
    return sim_stats(work), result


def run_to_line(d, lines, key):
    bp = d.break_line(lines, key)
    d.continue_to_stop()
    check(d.line() == lines[key], "at line %d, not at '%s'" % (d.line(), key))
    d.target.BreakpointDelete(bp.GetID())


def step_figures(base, after, exchanges):
    """What the steps between two runs cost."""
    return {"exchanges": exchanges, "flash erases": after["flash_erases"] - base["flash_erases"],
            "flash routine runs": after["funclet_runs"] - base["funclet_runs"],
            "model time ms": (after["virtual_time_us"] - base["virtual_time_us"]) // 1000}


NEXTS = 100


def case_next_in_loop(work):
    """100 `next` over a loop body without calls (LLDB's default settings,
    which step to the line's branch on a temporary breakpoint) cost no flash
    erase and at most 40 exchanges each on average: the server runs them on
    the host."""
    def nexts(count):
        def talk(d, lines, log):
            run_to_line(d, lines, "endless loop")
            log.exchanges(strict=False)
            for k in range(count):
                d.process.GetSelectedThread().StepOver()
                check(d.frame().GetFunctionName() == "main" and
                      lines["endless loop"] - 1 <= d.line() <= lines["endless loop"] + 2,
                      "next %d stopped at line %d of %s" % (k, d.line(), d.frame().GetFunctionName()))
            return log.exchanges(strict=False)
        return talk

    base, _ = lldb_counted(work, nexts(0))
    after, exchanges = lldb_counted(work, nexts(NEXTS))
    figures = step_figures(base, after, exchanges)
    print("%d next over the loop body: %s" % (NEXTS, figures))
    check(figures["flash erases"] == 0, "the steps erased flash")
    check(exchanges <= 40 * NEXTS, "%d exchanges" % exchanges)


def case_next_over_long_call(work):
    """A `next` over a call into a loop too long to run on the host rewrites
    one segment at most (its breakpoint at the return address; counted with
    the restore at the end, against a run that stops before the call)."""
    def talk(step):
        def run(d, lines, log):
            run_to_line(d, lines, "long call")
            log.exchanges(strict=False)
            if step:
                d.process.GetSelectedThread().StepOver()
                check(d.line() == lines["long call"] + 1, "next went to line %d" % d.line())
            return log.exchanges(strict=False)
        return run

    base, _ = lldb_counted(work, talk(False))
    after, exchanges = lldb_counted(work, talk(True))
    figures = step_figures(base, after, exchanges)
    print("next over spin(20000): %s; the whole session with it: %d flash erases (the script's 2 included), "
          "%d ms" % (figures, after["flash_erases"], after["virtual_time_us"] // 1000))
    check(figures["flash erases"] <= 2, "%d erases: more than one segment rewritten and restored"
          % figures["flash erases"])


def words(said):
    """The words of rmem's output: {address: value}."""
    return {int(a, 16): int(v, 16) for a, v in re.findall(r"\[0x([0-9a-f]{4})\] =  0x([0-9a-f]{4})", said)}


def run_to_bottom(work, gie):
    """From the reset to the recursion's bottom: with interrupts disabled the
    host runs the program, with GIE set (the CPU might take an interrupt) the
    CPU does. The registers (GIE apart), the RAM the program uses as the
    target holds it (read by the console's rmem), the flash erases."""
    elf, lines = build_program(work)
    stats = os.path.join(work, "sim.stats")
    tool_ = Tool(work, COUNTED, "--stats " + stats)
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    if gie:
        check(client.ask("P2=0800") == "OK", "SR")
    bottom = line_address(elf, lines["recursion bottom"])
    check(client.ask("Z0,%x,2" % bottom) == "OK" and client.ask("c") == "T05thread:1;", "stop at the bottom")
    regs = client.ask("g")
    sr = int(regs[10:12] + regs[8:10], 16) & ~0x0008
    ram = words(client.monitor("rmem 1c00 200"))
    check(len(ram) == 0x200, "rmem said %d words" % len(ram))
    check(client.ask("k") == "X09", "kill")
    client.close()
    tool_.finish()
    return regs[:8] + "%04x" % sr + regs[12:], ram, sim_stats(work)["flash_erases"]


def case_host_run_as_cpu(work):
    """A resume that the host runs to a breakpoint leaves the registers and
    the RAM exactly as the CPU running to it does, and erases no flash; the
    CPU's run needed its segment rewritten."""
    host = run_to_bottom(work, gie=False)
    cpu = run_to_bottom(work, gie=True)
    check(host[0] == cpu[0], "registers: host %s, CPU %s" % (host[0], cpu[0]))
    differ = ["%04x: %04x %04x" % (a, host[1][a], cpu[1][a]) for a in sorted(host[1]) if host[1][a] != cpu[1][a]]
    check(not differ, "RAM (address: host run, CPU): %s" % differ)
    check(host[2] == 2 and cpu[2] == 4, "flash erases: host run %d, CPU %d (the script's two, "
          "the breakpoint's rewrite and its restore)" % (host[2], cpu[2]))


def case_host_run_interrupted(work):
    """The debugger's interrupt stops a host run as it stops the CPU (T02):
    no flash was touched, the RAM holds what the program wrote so far, and
    the session goes on (a step, then kill)."""
    elf, lines = build_program(work)
    total = symbol(elf, "total")
    tool_ = Tool(work, COUNTED, "--stats " + os.path.join(work, "sim.stats"))
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    check(client.ask("Z0,%x,2" % symbol(elf, "start")) == "OK", "Z0")   # never reached again
    client.sock.sendall(b"$c#63\x03")   # read together: the interrupt comes after the first slice
    check(client.packet() == "T02thread:1;", "no interrupt's stop")
    pc, (spin, size) = client.pc(), symbol(elf, "spin", size=True)
    check(spin <= pc < spin + size, "stopped at 0x%04x, not in the long loop" % pc)
    cached = client.ask("m%x,2" % total)
    said = words(client.monitor("rmem %x 1" % total))
    check(said.get(total) == int(cached[2:4] + cached[0:2], 16), "total: %s, the target: %s" % (cached, said))
    check(client.ask("s") == "T05thread:1;", "step after the interrupt")
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    check(sim_stats(work)["flash_erases"] == 2, "flash erases: %d\n%s" % (sim_stats(work)["flash_erases"], out))


# ---- every way out restores the target ------------------------------------------------------

def case_ram_breakpoint(work):
    """A breakpoint in RAM: the word goes in when the CPU resumes, reads as
    the program's word while halted, is stepped over on the host, and is gone
    after the session (the script reads the program's word back)."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + "gdb_server 0\nrmem 1102 1\nclose\nquit\n")
    client = Client(tool_.port)
    check(client.ask("M1100,4:1453fe3f") == "OK", "program in RAM")   # 1100: INC R4; 1102: JMP 1100
    check(client.ask("P0=0011") == "OK" and client.ask("P4=0000") == "OK", "registers")
    check(client.ask("Z0,1102,2") == "OK", "Z0 in RAM")
    for turn in (1, 2):
        check(client.ask("c") == "T05thread:1;", "stop reply")
        check(client.pc() == 0x1102, "stopped at 0x%04x" % client.pc())
        check(client.ask("p4") == "%02x00" % turn, "R4 = %s in turn %d" % (client.ask("p4"), turn))
        check(client.ask("m1100,4") == "1453fe3f", "RAM as the program has it: " + client.ask("m1100,4"))
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    check("[0x1102] =  0x3ffe" in out, "the program's word is not back:\n" + out)
    check(verdicts(work)[-4:] == ["PASS"] * 4, "verdicts %s" % verdicts(work))


def case_ram_variables_across_flash_breakpoint(work):
    """Variables at the start of RAM (0x1000 onwards, where a usual linker
    script puts them) keep their values while a flash breakpoint goes in (its
    segment rewritten by funclets that run in RAM) and comes out again at the
    end of the session: read from the target after the hit, and by the script
    once the session is over. The breakpoint lies beyond what a host run
    reaches, so that its word goes into flash."""
    elf, loop = endless_loop(work)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\nrmem 1000 20\nclose\nquit\n")
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    variables = bytes((7 * i + 1) & 0xFF for i in range(0x40))
    check(client.ask("M1000,40:" + variables.hex()) == "OK", "variables written")
    check(client.ask("Z0,%x,2" % loop) == "OK" and client.ask("c") == "T05thread:1;", "breakpoint hit")
    check(client.pc() == loop, "stopped at 0x%04x" % client.pc())
    client.ask("qRcmd," + b"rmab".hex())   # the server forgets what it has read: m reads the target
    check(client.ask("m1000,40") == variables.hex(), "RAM after the hit: " + client.ask("m1000,40"))
    check(client.ask("z0,%x,2" % loop) == "OK", "z0")
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    for i in range(0, 0x40, 2):
        line = "Reading Memory: [0x%04x] =  0x%02x%02x" % (0x1000 + i, variables[i + 1], variables[i])
        check(line in out, "after the session, not '%s':\n%s" % (line, out))
    check(verdicts(work)[-4:] == ["PASS"] * 4, "verdicts %s" % verdicts(work))


def case_step_illegal_instruction(work):
    """A step onto an undefined instruction word stops with the illegal-
    instruction signal, and the PC and the registers stay as they were; a
    second step does the same."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + "gdb_server 0\nclose\nquit\n")
    client = Client(tool_.port)
    check(client.ask("M1100,4:00000000") == "OK", "undefined words in RAM")   # 0x0000: no instruction
    check(client.ask("P0=0011") == "OK" and client.ask("P4=3412") == "OK", "registers")
    before = client.ask("g")
    for turn in (1, 2):
        check(client.ask("s") == "T04thread:1;", "step %d did not stop with SIGILL" % turn)
        check(client.pc() == 0x1100, "step %d moved the PC to 0x%04x" % (turn, client.pc()))
        check(client.ask("g") == before, "step %d changed the registers" % turn)
    check(client.ask("k") == "X09", "kill")
    client.close()
    tool_.finish()
    check(verdicts(work)[-3:] == ["PASS"] * 3, "verdicts %s" % verdicts(work))


def case_flash_write(work):
    """A memory write into flash, behind the program in its segment, reads
    back at once and reaches the flash by a rewrite of the segment when the
    session ends; the program in the same segment stays."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\nrmem 8100 1\nrmem 8000 1\nclose\nquit\n")
    client = Client(tool_.port)
    check(client.ask("M8100,2:aabb") == "OK", "flash write")
    check(client.ask("m8100,2") == "aabb", "read back: " + client.ask("m8100,2"))
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    check("[0x8100] =  0xbbaa" in out and "[0x8000] =  0x4031" in out, "flash after the session:\n" + out)


def flash_breakpoint_then_run(work, script, run=True):
    """A flash breakpoint hit once (its segment rewritten), then (with `run`)
    the CPU running with a breakpoint it never reaches; the client and the tool."""
    elf, loop = endless_loop(work)
    tool_ = Tool(work, script, "--stats " + os.path.join(work, "sim.stats"))
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    start = symbol(elf, "start")
    check(client.ask("Z0,%x,2" % loop) == "OK" and client.ask("c") == "T05thread:1;", "first hit")
    check(client.ask("z0,%x,2" % loop) == "OK" and client.ask("Z0,%x,2" % start) == "OK", "breakpoints")
    if run:
        client.sock.sendall(b"$c#63")   # runs on in the endless loop
    return tool_, client


def case_connection_drops(work):
    """The debugger goes away while the CPU runs: the CPU is stopped, the
    flash restored (verify_file PASSes), gdb_server PASSes with a warning."""
    tool_, client = flash_breakpoint_then_run(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    client.close()
    out = tool_.finish()
    check("WARNING: gdb_server: the connection dropped" in out, "no warning:\n" + out)
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


def case_ctrl_c_ends_session(work):
    """Ctrl-C at the console while a breakpoint word is in flash: gdb_server
    FAILs, the rewritten segment is restored (the simulator saw the erase of
    the restore: two by the script, one for the breakpoint, one to restore)
    and the run stops."""
    tool_, client = flash_breakpoint_then_run(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE, run=False)
    tool_.proc.send_signal(signal.SIGINT)
    out = tool_.finish()
    client.close()
    check(verdicts(work)[-1] == "FAIL" and verdicts(work).count("FAIL") == 1, "verdicts %s\n%s" % (verdicts(work), out))
    check("could not be restored" not in out, out)
    check(sim_stats(work)["flash_erases"] == 4, "flash erases: %d" % sim_stats(work)["flash_erases"])


def case_restore_fails(work):
    """A flash word that cannot be erased under the breakpoint: the resume is
    refused (E02) when the host run hands over to the CPU, and at the detach
    the segment cannot be put back: gdb_server FAILs and names its address
    range."""
    elf, loop = endless_loop(work)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\nclose\nquit\n", "--fault erase-stuck=%x" % loop)
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    check(client.ask("Z0,%x,2" % loop) == "OK", "Z0")
    check(client.ask("c") == "E02", "the resume was not refused")
    check(client.ask("D") == "OK", "detach")
    client.close()
    out = tool_.finish()
    segment = loop & ~0x1FF
    check("ERROR: gdb_server: flash 0x%04x-0x%04x could not be restored !" % (segment, segment + 0x1FF) in out,
          "no message naming the segment:\n" + out)
    check(verdicts(work)[-3:] == ["FAIL", "PASS", "PASS"], "verdicts %s" % verdicts(work))


# ---- what the port refuses --------------------------------------------------------------

def monitor(client, line):
    """A monitor command through the client: its answer and the text of its 'O' packets."""
    client.sock.sendall(frame(b"qRcmd," + line.encode().hex().encode()))
    said = ""
    while True:
        answer = client.packet()
        if answer.startswith("O") and answer != "OK":
            said += bytes.fromhex(answer[1:]).decode("latin1")
            continue
        return answer, said


# Monitor lines that must not run, as the console would run them: quotes
# around the name do not hide it, and no command that opens, reads or writes a
# host file runs there.
REFUSED_MONITOR = [
    '"close"', '"quit"', '"gdb_server" 0', "open sim", "exit", "ident",
    "read_file 8000 4 written.hex", '"read_file" 8000 4 written.hex', "log_file written.log",
    "pfl_file written.log", "pfl_off", "log_on", "source script.jtag", "prog_file app.hex",
    "verify_file app.hex", "serial_file written.txt", "prog_serial 1000", "set_ident ZD6410B", "sel_cpu 0",
    "rmem " + "1" * 300,
]


def case_monitor_refusals(work):
    """Every line of REFUSED_MONITOR is answered E01 with the reason in the
    debugger, runs nothing (no file appears, the session and the script go on),
    and a command the monitor takes runs even when quoted."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    client = Client(tool_.port)
    before = sorted(os.listdir(work))
    for line in REFUSED_MONITOR:
        answer, said = monitor(client, line)
        check(answer == "E01", "monitor %s answered %s: %s" % (line[:40], answer, said))
        check("ERROR: gdb_server:" in said, "monitor %s said: %r" % (line[:40], said))
    check(sorted(os.listdir(work)) == before, "files changed: %s" % sorted(set(os.listdir(work)) ^ set(before)))
    answer, said = monitor(client, '"rmem" 8000 1')
    check(answer == "OK" and "[0x8000] =  0x4031" in said, "monitor rmem: %s %r" % (answer, said))
    check(client.ask("?") == "T05thread:1;", "the session goes on")
    check(client.ask("k") == "X09", "kill")
    client.close()
    out = tool_.finish()
    # The script's lines and the one rmem; no refused line left a verdict.
    check(verdicts(work) == ["PASS"] * 12, "verdicts %s\n%s" % (verdicts(work), out))


def case_write_where_no_memory(work):
    """M and X writes that reach an address where the chip has no memory
    (between RAM and the information flash) answer an error and change
    nothing: a read there shows what the chip returns, before and after, and
    a write that also covers RAM leaves the RAM as it was."""
    build_program(work)
    tool_ = Tool(work, PROLOGUE + "gdb_server 0\nclose\nquit\n")
    client = Client(tool_.port)
    check(client.ask("M1ffe,2:5555") == "OK", "RAM write")
    gap = client.ask("m2000,2")
    for packet in ("M2000,2:1234", "X2000,2:\x12\x34", "M1ffe,4:11223344"):
        check(client.ask(packet) == "E02", "%r was not refused" % packet)
        check(client.ask("m2000,2") == gap, "after %r the gap reads %s, before %s" % (packet, client.ask("m2000,2"), gap))
        check(client.ask("m1ffe,2") == "5555", "after %r RAM reads %s" % (packet, client.ask("m1ffe,2")))
    check(client.ask("k") == "X09", "kill")
    client.close()
    tool_.finish()


def case_second_debugger_refused(work):
    """While LLDB is attached, a second connection is refused at once (by a
    raw client and by a second LLDB); the first session goes on: a
    breakpoint is hit, the detach restores the flash."""
    tool_, d, elf, lines = session(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE)
    d.command("process plugin packet monitor reset")
    try:
        second = socket.create_connection(("127.0.0.1", tool_.port), timeout=LIMIT)
        second.sendall(frame(b"?"))
        check(second.recv(100) == b"", "a second connection was answered")   # closed at once
        second.close()
    except (ConnectionRefusedError, ConnectionResetError):
        pass
    other = d.lldb.SBDebugger.Create()
    other.SetAsync(False)
    target = other.CreateTarget(elf)
    error = d.lldb.SBError()
    process = target.ConnectRemote(other.GetListener(), "connect://127.0.0.1:%d" % tool_.port, "gdb-remote", error)
    check(not error.Success(), "a second LLDB connected")
    d.lldb.SBDebugger.Destroy(other)
    d.break_line(lines, "loop body")
    d.continue_to_stop()
    check(d.line() == lines["loop body"] and d.local("i") == 0, "at line %d, i = %d" % (d.line(), d.local("i")))
    d.detach()
    out = tool_.finish()
    check("a second debugger connected and was refused" in out, "no warning:\n" + out)
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


# ---- the flash journal -------------------------------------------------------------------

def journal(work):
    """The flash journal's entries in the work folder's state folder."""
    folder = os.path.join(work, "state", "qv16jtag")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []




def breakpoint_in_flash(work, flash, more_options=""):
    """A run on the chip whose flash is the image `flash`: the program loaded,
    a breakpoint in flash hit (its segment rewritten and journalled: the
    breakpoint lies beyond what a host run reaches); the tool, the client and
    the address of the breakpoint."""
    elf, loop = endless_loop(work)
    options = "--flash %s --stats %s %s" % (flash, os.path.join(work, "sim.stats"), more_options)
    tool_ = Tool(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE, options)
    client = Client(tool_.port)
    client.ask("qRcmd," + b"reset".hex())
    check(client.ask("Z0,%x,2" % loop) == "OK" and client.ask("c") == "T05thread:1;", "the breakpoint was not hit")
    check(len(journal(work)) == 1, "journal: %s\n%s" % (journal(work), tool_.text()))
    return tool_, client, loop


def next_run(work, flash, script):
    """Another run of `script` on the chip whose flash is `flash`."""
    tool_ = Tool(work, script + "gdb_server 0\nclose\nquit\n", "--flash " + flash)
    Client(tool_.port).ask("k")
    return tool_.finish()


RESTORED = re.compile(r"WARNING: ident: flash 0x(\w+)-0x(\w+) holds breakpoint words at 0x(\w+) from a debugger "
                      r"session that did not end; the program's words are put back !\n"
                      r"(.*\n)*?ident: flash 0x\1-0x\2 restored and verified")


def case_journal_after_kill(work):
    """The tool is killed (SIGKILL) with a breakpoint word in flash: the
    journal keeps the segment. The next ident on another chip only warns and
    leaves its flash; on the chip itself it names the word, restores the
    segment, verified, and drops the entry: verify_file PASSes."""
    chip, other = os.path.join(work, "chip.flash"), os.path.join(work, "other.flash")
    tool_, client, address = breakpoint_in_flash(work, chip)
    tool_.proc.kill()
    tool_.finish()
    client.close()
    stats = os.path.join(work, "sim.stats")   # written last, after the flash image, as the simulator ends
    poll_until(lambda: os.path.exists(stats), "the simulator did not end")
    entry = journal(work)

    out = next_run(work, other, PROLOGUE + LOAD + "verify_file app.hex\n")
    check("this chip's flash does not hold them: nothing is changed" in out and "0x%04x" % address in out,
          "no warning on another chip:\n" + out)
    check(journal(work) == entry, "the entry went on another chip: %s" % journal(work))

    out = next_run(work, chip, PROLOGUE + "verify_file app.hex\n")
    m = RESTORED.search(out)
    check(m and int(m.group(3), 16) == address and int(m.group(1), 16) == address & ~0x1FF, "not restored:\n" + out)
    check(journal(work) == [], "the entry stayed: %s" % journal(work))
    check(verdicts(work)[-4:] == ["PASS"] * 4, "verdicts %s\n%s" % (verdicts(work), out))


def case_journal_after_power_loss(work):
    """The chip stops answering (its supply gone) with a breakpoint word in
    flash: the session cannot restore it and FAILs, the entry stays; the next
    ident on that chip restores it and verify_file PASSes."""
    chip, silent = os.path.join(work, "chip.flash"), os.path.join(work, "power.off")
    tool_, client, address = breakpoint_in_flash(work, chip, "--fault silent-on=" + silent)
    open(silent, "w").close()
    client.sock.sendall(frame(b"k"))
    out = tool_.finish()
    client.close()
    check("could not be restored" in out and len(journal(work)) == 1, "journal %s:\n%s" % (journal(work), out))
    out = next_run(work, chip, PROLOGUE + "verify_file app.hex\n")
    check(RESTORED.search(out), "not restored:\n" + out)
    check(journal(work) == [] and verdicts(work)[-4:] == ["PASS"] * 4, "journal %s, verdicts %s\n%s" %
          (journal(work), verdicts(work), out))


# ---- between the console and the debugger ----------------------------------------------------

def case_tool_routine_then_detach(work):
    """A session that starts with the CPU in the tool's own routine in RAM
    (where the flash routines of the load left it) says so, on the console and
    in LLDB when it continues (as the program's output), with `monitor reset`
    as the way to the program; after the detach lets the CPU run, memory and
    file commands FAIL at once saying so, and after sync_cpu verify_file
    PASSes."""
    after = "rmem 8000 1\nverify_file app.hex\nsync_cpu\nverify_file app.hex\nclose\nquit\n"
    tool_, d, elf, lines = session(work, PROLOGUE + LOAD + "gdb_server 0\n" + after)
    lldb = d.lldb
    d.dbg.SetAsync(True)
    d.process.Continue()
    d.wait_state(lldb.eStateRunning)
    said = []
    poll_until(lambda: said.append(d.process.GetSTDOUT(4096) or "") or "monitor reset" in "".join(said),
               "LLDB was not told: %r" % said)
    said = "".join(said)
    d.process.SendAsyncInterrupt()
    d.wait_state(lldb.eStateStopped)
    check("the CPU sits in the tool's own routine in RAM" in said, "LLDB was told: %r" % said)
    d.detach()   # the CPU runs on, in that routine
    out = tool_.finish()
    check(out.count("the CPU sits in the tool's own routine in RAM") == 1, "not on the console:\n" + out)
    check(out.count("ERROR: The CPU runs") == 2 and "setInstrLoad" not in out, out)
    check(verdicts(work) == ["PASS"] * 7 + ["FAIL", "FAIL"] + ["PASS"] * 4, "verdicts %s\n%s" % (verdicts(work), out))


# ---- a debugger that reads no replies -------------------------------------------------------

def send_queue(port):
    """Bytes the server's end of the connection on `port` holds unsent (from /proc/net/tcp)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if int(local.split(":")[1], 16) == port and state == "01":   # established, the server's side
                return int(queues.split(":")[0], 16)
    return 0


def case_client_reads_nothing(work):
    """A debugger that sends packets and never reads the replies: once no
    byte of a reply goes out for the bounded time, the session ends as if
    the connection dropped (the flash breakpoint's segment restored:
    verify_file PASSes) and the script goes on."""
    tool_, client = flash_breakpoint_then_run(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE, run=False)
    client.sock.sendall(frame(b"m8000,1000") * 2000)   # far more reply than the buffers on both sides hold
    out = tool_.finish()
    client.close()
    check("the debugger took no reply for" in out and "the connection dropped" in out, "no warning:\n" + out)
    check(verdicts(work) == ["PASS"] * 11, "verdicts %s\n%s" % (verdicts(work), out))


def case_terminate_while_send_waits(work):
    """SIGTERM while a send waits for a debugger that reads nothing ends the
    session and the run at once: the flash restored (the simulator saw the
    erase of the restore), gdb_server FAILs, the run stops with status 143."""
    tool_, client = flash_breakpoint_then_run(work, PROLOGUE + LOAD + "gdb_server 0\n" + EPILOGUE, run=False)
    client.sock.sendall(frame(b"m8000,1000") * 2000)
    poll_until(lambda: send_queue(tool_.port) > 0, "the server's replies never piled up")   # it waits in a send
    tool_.proc.send_signal(signal.SIGTERM)
    out = tool_.finish()
    client.close()
    check(tool_.proc.returncode == 143, "exit status %d\n%s" % (tool_.proc.returncode, out))
    check("took no reply" not in out and "terminated (SIGTERM)" in out, out)
    check(verdicts(work)[-1] == "FAIL" and verdicts(work).count("FAIL") == 1, "verdicts %s\n%s" % (verdicts(work), out))
    check(sim_stats(work)["flash_erases"] == 4, "flash erases: %d" % sim_stats(work)["flash_erases"])


def main():
    if len(sys.argv) != 2 or "case_" + sys.argv[1] not in globals():
        print("usage: gdb_cases.py CASE")
        return 2
    work = tempfile.mkdtemp(prefix="qv16gdb.")
    try:
        globals()["case_" + sys.argv[1]](work)
        print("PASS " + sys.argv[1])
        return 0
    except Failure as failure:
        print("FAIL %s: %s" % (sys.argv[1], failure))
        return 1
    finally:
        if os.environ.get("QV16_GDB_KEEP"):
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
