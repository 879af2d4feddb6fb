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
sanitized = os.environ.get("ORVANE_SANITIZED")
if not {headroom} and not sanitized:
    resource.setrlimit(resource.RLIMIT_AS, ({memory}, {memory}))
import orvane._native as N
if {headroom} and not sanitized:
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
    imported plus that many bytes (instead of `memory` from the start)."""
    script = textwrap.dedent(CHILD).format(call=call, memory=memory, headroom=headroom)
    env = dict(os.environ)
    if env.get("ORVANE_SANITIZED"):
        # The sanitizers reserve terabytes of shadow address space and map large blocks anew, so
        # the address space cannot be capped: their allocator refuses what passes the cap
        # instead, as an exhausted heap would.
        options = [env.get("ASAN_OPTIONS"), "allocator_may_return_null=1",
                   f"max_allocation_size_mb={(headroom or memory) >> 20}", f"soft_rss_limit_mb={memory >> 20}"]
        env["ASAN_OPTIONS"] = ":".join(filter(None, options))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout,
                         env=env)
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
