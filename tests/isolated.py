"""Runs a call in a child interpreter with a time and memory limit, so that a call that would
block forever or read until memory runs out fails its test instead of hanging the run."""

import os
import stat
import subprocess
import sys
import textwrap

CHILD = """
import os
import resource
if not {headroom}:
    resource.setrlimit(resource.RLIMIT_AS, ({memory}, {memory}))
import orvane._native as N
if {headroom} and not os.environ.get("ORVANE_SANITIZED"):
    # The sanitizers reserve terabytes of address space and map large blocks anew: a cap on
    # it holds only without them.
    size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + {headroom}, size + {headroom}))
try:
    {call}
except BaseException as error:
    print(type(error).__name__ + ": " + str(error))
else:
    print("returned")
"""


def outcome(call, timeout=60, memory=2 << 30, headroom=0):
    """'{exception type}: {message}' of what the statement `call` raises (module as N), or 'returned'.
    `headroom`: when set, the address space is capped at what the child uses once the module is
    imported plus that many bytes (instead of `memory` from the start), except under the
    sanitizers."""
    script = textwrap.dedent(CHILD).format(call=call, memory=memory, headroom=headroom)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout.strip()


def special_file(tmp_path, kind):
    """A path that cannot be read as a regular file: a FIFO without a writer, or a device."""
    if kind == "fifo":
        path = tmp_path / "fifo"
        os.mkfifo(path)
        assert stat.S_ISFIFO(os.stat(path).st_mode)
        return str(path)
    return kind
