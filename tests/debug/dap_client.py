"""A client of the Debug Adapter Protocol, as an editor is one: it starts
lldb-dap, writes requests to its standard input and reads responses and
events from its standard output, each message a JSON body after a
"Content-Length: N" header and an empty line. Every wait is bounded by the
`limit` given."""
import json
import queue
import subprocess
import threading


class DapError(Exception):
    pass


class Dap:
    def __init__(self, program, limit):
        self.limit = limit
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.messages = queue.Queue()
        self.unread = []   # responses and events read but not yet taken, in order
        self.seq = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        stream = self.proc.stdout
        while True:
            header = b""
            while not header.endswith(b"\r\n\r\n"):
                byte = stream.read(1)
                if not byte:
                    self.messages.put(None)
                    return
                header += byte
            length = 0
            for line in header.decode("latin1").split("\r\n"):
                if line.lower().startswith("content-length:"):
                    length = int(line.split(":", 1)[1])
            self.messages.put(json.loads(stream.read(length)))

    def send(self, command, arguments=None):
        """Sends a request; its sequence number."""
        self.seq += 1
        message = {"seq": self.seq, "type": "request", "command": command}
        if arguments is not None:
            message["arguments"] = arguments
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()
        return self.seq

    def _next(self):
        try:
            message = self.messages.get(timeout=self.limit)
        except queue.Empty:
            raise DapError("lldb-dap said nothing for %d s" % self.limit)
        if message is None:
            raise DapError("lldb-dap closed its output")
        self.unread.append(message)

    def _take(self, wanted):
        """The first message not yet taken for which `wanted` holds, waiting for it."""
        while True:
            for k, message in enumerate(self.unread):
                if wanted(message):
                    return self.unread.pop(k)
            self._next()

    def response(self, seq):
        """The response to request `seq`."""
        return self._take(lambda m: m.get("type") == "response" and m.get("request_seq") == seq)

    def request(self, command, arguments=None):
        """A request and its successful response's body."""
        answer = self.response(self.send(command, arguments))
        if not answer.get("success"):
            raise DapError("%s: %s" % (command, answer.get("message")))
        return answer.get("body", {})

    def event(self, name):
        """The first event `name` not yet taken, waiting for it."""
        return self._take(lambda m: m.get("type") == "event" and m.get("event") == name)

    def close(self):
        """Ends lldb-dap: its input closed, then (bounded) killed. Its exit
        status is not looked at: lldb-dap 19 may abort in its exit handlers."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(self.limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(self.limit)
