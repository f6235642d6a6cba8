"""Shared helpers for the test peers: base folders, a throw-away CA, free ports, watchers."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True


def fail(message):
    sys.stderr.write(f"{os.path.basename(sys.argv[0])}: {message}\n")
    sys.exit(1)


def make_base(prefix):
    # Short path under /tmp: Unix socket paths are limited to about 100 bytes.
    base = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(base, 0o755)  # peers serving as another uid must be able to enter it
    return base


def ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# How long a peer may take to answer once started: its readiness is a behaviour, not a speed, and
# a loaded 2-core machine running the sanitizer build beside it is slow to schedule it.
READY_BOUND = 60.0

PORT_CLAIMS = "/tmp/tvr-ports"


def free_ports(count, base):
    """Free ports below the kernel's ephemeral range: a peer stopped and started again on its
    ports (as tests that take a server away do) must not find one taken meanwhile by another
    program's outgoing connection or port-0 listener, which the kernel picks from that range.
    Each port is also claimed for `base` (a link named by the port, to the base folder) while the
    base exists, so that no other peer picks it while this one is stopped."""
    import fcntl
    import random
    base = os.path.abspath(base)
    high = ephemeral_low()
    low = max(1024, high - 16384)
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    try:
        os.chmod(PORT_CLAIMS, 0o1777)
    except OSError:
        pass
    ports = []
    # Read-only is enough for a lock, and lets peers of another user share the folder.
    lock = os.open(os.path.join(PORT_CLAIMS, ".lock"), os.O_RDONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        while len(ports) < count:
            port = random.randrange(low, high)
            claim = os.path.join(PORT_CLAIMS, str(port))
            try:
                owner = os.readlink(claim)
            except OSError:
                owner = None
            if owner is not None and owner != base and os.path.isdir(owner):
                continue  # another peer's, stopped or running
            if port in ports:
                continue
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
            try:
                if owner is not None:
                    os.unlink(claim)  # a removed base's, or this base's own
                os.symlink(base, claim)
            except OSError:
                continue  # another user's claim in the shared folder
            ports.append(port)
    finally:
        os.close(lock)
    return ports


def make_ca(tls_dir):
    """Writes ca.pem, server.pem and server-key.pem (127.0.0.1 and localhost) into tls_dir."""
    os.makedirs(tls_dir, exist_ok=True)
    ca_key = os.path.join(tls_dir, "ca-key.pem")
    ca = os.path.join(tls_dir, "ca.pem")
    key = os.path.join(tls_dir, "server-key.pem")
    csr = os.path.join(tls_dir, "server.csr")
    cert = os.path.join(tls_dir, "server.pem")
    ext = os.path.join(tls_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid:always\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "30",
         "-subj", "/O=Tovrin Tests/CN=Tovrin Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/O=Tovrin Tests/CN=localhost"])
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial",
         str(int.from_bytes(os.urandom(8), "big") >> 1), "-days", "30", "-extfile", ext, "-out", cert])
    for p in (ca, cert):
        os.chmod(p, 0o644)
    return ca, cert, key


def run(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        fail(f"{' '.join(argv[:2])} failed: {r.stderr.strip()}")
    return r.stdout


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def proc_stat(pid):
    """(state, start time) of a live process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            data = f.read()
    except OSError:
        return None
    fields = data[data.rfind(")") + 2:].split()
    return fields[0], fields[19]


def alive(pid, start_time=None):
    st = proc_stat(pid)
    if st is None or st[0] in ("Z", "X"):  # a zombie no one reaps counts as gone
        return False
    return start_time is None or st[1] == start_time


def stop_pid(pid, timeout=5.0, group=False):
    """SIGTERM, wait, then SIGKILL. group: signal the whole process group that pid leads
    (a daemon's children stop at once instead of waiting for the parent to end them)."""
    if pid is None or not alive(pid):
        return
    try:
        group = group and os.getpgid(pid) == pid
    except ProcessLookupError:
        return
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, 2.0)):
        try:
            if group:
                os.killpg(pid, sig)
            else:
                os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            if not alive(pid):
                return
            time.sleep(0.02)


def start_watcher(base, owner_pid, cleanup):
    """A detached process that runs cleanup() once owner_pid is gone, so peers never outlive
    a test program that crashed or was killed. stop_watcher() ends it."""
    owner = proc_stat(owner_pid)
    if owner is None:
        fail(f"owner process {owner_pid} does not exist")
    pid_file = os.path.join(base, "watcher.pid")
    r, w = os.pipe()
    child = os.fork()
    if child != 0:
        os.close(w)
        os.read(r, 1)  # wait until the watcher recorded itself
        os.close(r)
        os.waitpid(child, 0)
        return
    os.close(r)
    os.setsid()
    if os.fork() != 0:
        os._exit(0)
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    with open(pid_file, "w") as f:
        f.write(f"{os.getpid()}\n")
    os.write(w, b"x")
    os.closerange(3, 65536)
    while True:
        time.sleep(0.3)
        if read_pid(pid_file) != os.getpid():
            os._exit(0)
        if not alive(owner_pid, owner[1]):
            try:
                cleanup()
            finally:
                os._exit(0)


def stop_watcher(base):
    pid_file = os.path.join(base, "watcher.pid")
    pid = read_pid(pid_file)
    try:
        os.unlink(pid_file)
    except OSError:
        pass
    if pid is not None and pid != os.getpid():
        stop_pid(pid, 1.0)


def print_values(values):
    for k, v in values.items():
        print(f"{k}={v}")
    sys.stdout.flush()
