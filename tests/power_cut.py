#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What a power cut may leave of a run, at every point of it.

A run of the tool is recorded with strace (every call that touches the PPD
directory or the kept lengths' own, with the bytes it writes), and played
again on a model of the two directories. At each point the model gives the
states a crash could leave: of each directory's changes (a file made, linked,
renamed, exchanged or removed) those up to its last sync, and any later ones
in order; of each file the bytes it held when it was last synced, and, when
it was written since, nothing that can be trusted. Each such state must hold
the PPD and the list whole, old or new. When the run says what it did, and
when it ends, what it did must be what a crash leaves. Then each state is
made on disk, the same command run again, and nothing of the tool's may be
left beside the PPD and the list, which must then be as the command sets
them.

    power_cut.py TOOL FIXTURE_DIR OTHER_WRITER_PRELOAD

Runs as root in a mount namespace where /etc/cups/ppd and
/var/lib/zor-set-custompage are scratch directories (tests/power_cut_test.sh
makes it).
"""

import itertools
import os
import re
import shutil
import stat
import subprocess
import sys

PPD_DIR = '/etc/cups/ppd'
KEPT_DIR = '/var/lib/zor-set-custompage'
PPD = 'Q.ppd'
LIST = 'kept-lengths'
LOCK = 'lock'  # made 0600, and left for good
# The file the list held before its last write, kept to be written into at
# the next: mode 0600 once the swap that put it there is synced.
SPARE = '.kept-lengths.new'
OURS = ('.zor_set_custompage.', SPARE)

# Where the tool sets aside a file it cannot account for as its own.
SET_ASIDE = re.compile(r'\.other-[A-Za-z0-9]{12}$')
HEADER = (b'# Lengths set with zor_set_custompage, set again by zor_set_custompage --apply when a\n'
          b'# PPD is replaced; one queue a line: QUEUE LENGTH_MM. zor_set_custompage --forget QUEUE\n'
          b'# drops one.\n')
TRACED = ('openat,write,writev,fsync,fdatasync,renameat,renameat2,linkat,unlinkat,close,'
          'ftruncate,fstat,newfstatat')
ENV = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin'}


# What a file written since its last sync holds after a crash: nothing that
# can be trusted.
UNTRUSTED = 'untrusted'


class File:
    """A file's bytes now, and as they were when it was last synced."""

    def __init__(self, data, ino=None):
        self.data = bytearray(data)
        self.synced = bytes(data)
        self.written_since = False
        self.ino = ino  # its inode number in the recorded run, once known

    def after_crash(self):
        return UNTRUSTED if self.written_since else self.synced


class Directory:
    """The names at the start, the changes made since, and how many of them a
    crash keeps for certain."""

    def __init__(self, path, names):
        self.path = path
        self.start = dict(names)
        self.changes = []
        self.durable = 0

    def names(self, count=None):
        names = dict(self.start)
        for change in self.changes[:len(self.changes) if count is None else count]:
            kind, a, b = change
            if kind == 'link':
                names[a] = b
            elif kind == 'unlink':
                del names[a]
            elif kind == 'rename':
                names[b] = names.pop(a)
            elif kind == 'exchange':
                names[a], names[b] = names[b], names[a]
        return names


HEX = r'((?:\\x[0-9a-f]{2})*)'
FD = r'(-?\d+|AT_FDCWD)<' + HEX + r'>(?:\(deleted\))?'
CALL = re.compile(r'^\d+ +(\w+)\((.*)\) += (-?\d+)(?:<' + HEX + r'>)?.*$')


def text(hexes):
    return bytes.fromhex(hexes.replace('\\x', '')).decode('latin1')


def strings(args):
    return [bytes.fromhex(s.replace('\\x', '')) for s in re.findall(r'"' + HEX + r'"', args)]


def fds(args):
    return [(number, text(path)) for number, path in re.findall(FD, args)]


def at_root(trace):
    """The lines of a trace, their paths as seen from the system's root.
    Inside a chroot, a run's own view of the mounts is mounted at the
    chroot's place, and strace names the files opened in it from there."""
    seen = ''
    for line in trace:
        match = CALL.match(line)
        if not match or match.group(1) != 'openat' or not match.group(4):
            continue
        name, path = strings(match.group(2))[0].decode('latin1'), text(match.group(4))
        if name.startswith((PPD_DIR, KEPT_DIR)) and path.endswith(name) and path != name:
            seen = ''.join('\\x%02x' % byte for byte in path[:-len(name)].encode('latin1'))
            break
    return [line.replace('<' + seen + '\\x2f', '<\\x2f') for line in trace] if seen else trace


class Run:
    """A recorded run played on the model."""

    def __init__(self, start):
        self.dirs = {path: Directory(path, names) for path, names in start.items()}
        self.open = {}  # descriptor -> File or Directory
        self.offset = {}  # descriptor -> where its next write goes
        self.points = []  # (what, states) at each point

    def where(self, dir_path, name):
        path = name if name.startswith('/') else dir_path + '/' + name
        head, _, base = path.rpartition('/')
        return self.dirs.get(head), base

    def change(self, directory, kind, a, b=None):
        directory.changes.append((kind, a, b))

    def play(self, trace):
        for line in trace:
            if line.startswith('+++ exited') or ' +++ exited' in line:
                self.points.append('exit')
                continue
            match = CALL.match(line)
            if not match or int(match.group(3)) < 0:
                continue
            name, args, result = match.group(1), match.group(2), int(match.group(3))
            handler = getattr(self, 'on_' + name, None)
            if handler:
                handler(args, result, text(match.group(4) or ''))
                self.points.append(line)

    def on_openat(self, args, fd, path):
        self.offset[fd] = 0
        dir_path = fds(args)[0][1]
        name = strings(args)[0].decode('latin1')
        if path in self.dirs:
            self.open[fd] = self.dirs[path]
            return
        if 'O_TMPFILE' in args:
            ino = re.search(r'/#(\d+)$', path)
            self.open[fd] = File(b'', int(ino.group(1)) if ino else None)
            return
        directory, base = self.where(dir_path, name)
        if directory is None:
            return
        names = directory.names()
        if base not in names:
            names[base] = File(b'')
            self.change(directory, 'link', base, names[base])
        self.open[fd] = names[base]
        if 'O_TRUNC' in args:
            self.written(names[base], lambda f: f.data.clear())

    def written(self, file, change):
        change(file)
        file.written_since = True

    def write_at(self, fd, data):
        """data written where fd stands: over what the file holds there, if
        it was opened without truncating it."""
        at = self.offset.get(fd, 0)
        self.offset[fd] = at + len(data)
        self.written(self.open[fd], lambda f: f.data.__setitem__(slice(at, at + len(data)), data))

    def on_write(self, args, count, _):
        fd = int(fds(args)[0][0])
        if isinstance(self.open.get(fd), File):
            self.write_at(fd, strings(args)[0][:count])

    def on_writev(self, args, count, _):
        fd = int(fds(args)[0][0])
        if isinstance(self.open.get(fd), File):
            self.write_at(fd, b''.join(strings(args))[:count])

    def on_ftruncate(self, args, _, __):
        fd, size = re.match(r'(\d+)<[^>]*>(?:\(deleted\))?, (\d+)', args).groups()
        if isinstance(self.open.get(int(fd)), File):
            self.written(self.open[int(fd)], lambda f: f.data.__delitem__(slice(int(size), None)))

    def on_fsync(self, args, _, __):
        target = self.open.get(int(fds(args)[0][0]))
        if isinstance(target, File):
            target.synced, target.written_since = bytes(target.data), False
        elif isinstance(target, Directory):
            target.durable = len(target.changes)

    on_fdatasync = on_fsync

    def on_fstat(self, args, _, __):
        target = self.open.get(int(fds(args)[0][0]))
        ino = re.search(r'st_ino=(\d+)', args)
        if isinstance(target, File) and ino:
            target.ino = int(ino.group(1))

    def on_newfstatat(self, args, result, path):
        if ', "", ' in args:  # fstat by another name
            self.on_fstat(args, result, path)

    def on_linkat(self, args, _, __):
        (old_fd, old_dir), (_, new_dir) = fds(args)[:2]
        old_name, new_name = [s.decode('latin1') for s in strings(args)[:2]]
        proc = re.match(r'/proc/self/fd/(\d+)$', old_name)
        source = self.open.get(int(proc.group(1))) if proc else (
            self.open.get(int(old_fd)) if old_name == '' else
            self.where(old_dir, old_name)[0].names().get(self.where(old_dir, old_name)[1]))
        directory, base = self.where(new_dir, new_name)
        if directory is not None and source is not None:
            self.change(directory, 'link', base, source)

    def on_renameat2(self, args, _, __):
        (_, old_dir), (_, new_dir) = fds(args)[:2]
        old_name, new_name = [s.decode('latin1') for s in strings(args)[:2]]
        directory, old_base = self.where(old_dir, old_name)
        _, new_base = self.where(new_dir, new_name)
        if directory is not None:
            kind = 'exchange' if 'RENAME_EXCHANGE' in args else 'rename'
            self.change(directory, kind, old_base, new_base)

    on_renameat = on_renameat2

    def on_unlinkat(self, args, _, __):
        (_, dir_path), = fds(args)[:1]
        directory, base = self.where(dir_path, strings(args)[0].decode('latin1'))
        if directory is not None and 'AT_REMOVEDIR' not in args:
            self.change(directory, 'unlink', base)

    def on_close(self, args, _, __):
        self.open.pop(int(fds(args)[0][0]), None)

    def crash_states(self):
        """Every state a crash could leave now: for each directory, its names,
        each with its file and the bytes that file can be trusted to hold."""
        ranges = [range(d.durable, len(d.changes) + 1) for d in self.dirs.values()]
        for counts in itertools.product(*ranges):
            yield {d.path: {n: (f, f.after_crash()) for n, f in d.names(c).items()}
                   for d, c in zip(self.dirs.values(), counts)}

    def least_state(self):
        return {d.path: {n: f.after_crash() for n, f in d.names(d.durable).items()}
                for d in self.dirs.values()}

    def now(self):
        return {d.path: {n: bytes(f.data) for n, f in d.names().items()}
                for d in self.dirs.values()}


def content(state, path, name, missing=None):
    entry = state[path].get(name)
    return missing if entry is None else entry[1]


def key_of(state):
    return tuple((path, tuple(sorted((n, id(f), c) for n, (f, c) in names.items())))
                 for path, names in state.items())


def ready(path):
    info = os.lstat(path)
    return (stat.S_ISREG(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o600 and
            info.st_nlink == 1)


def snapshot():
    state = {}
    for path in (PPD_DIR, KEPT_DIR):
        state[path] = {}
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, 'rb') as f:
                    state[path][name] = (f.read(), os.stat(full).st_ino)
    return state


def clear():
    for path in (PPD_DIR, KEPT_DIR):
        for name in os.listdir(path):
            full = os.path.join(path, name)
            shutil.rmtree(full) if os.path.isdir(full) and not os.path.islink(full) else os.unlink(full)


# A new file's name once written: its own inode, size and mtime, then those
# of the file it is to replace, as that was read.
PLACED = re.compile(r'^(\.zor_set_custompage\.[A-Za-z0-9]{12})' + r'-([0-9a-f]+)' * 8 + '$')


def make(state):
    """Makes a crash state on disk. A name of the tool's says which files it
    was made for by their inode numbers, which files made anew do not keep:
    it is made to name their new numbers, and each of the two files gets the
    mtime that the name gives it, as it had."""
    clear()
    made = {}  # id(File) -> path made
    by_ino = {}
    placed = []
    for path, names in state.items():
        for name, (file, data) in sorted(names.items()):
            full = os.path.join(path, name)
            if file.ino is not None:
                by_ino[file.ino] = file
            if id(file) in made:
                os.link(made[id(file)], full)
            else:
                with open(full, 'wb') as f:
                    f.write(data if isinstance(data, bytes) else b'')
                os.chown(full, 0, 7)
                os.chmod(full, 0o640 if path == PPD_DIR else 0o600 if name == LOCK else 0o644)
                made[id(file)] = full
            if PLACED.match(name):
                placed.append(full)
    for full in placed:
        stem, *fields = PLACED.match(os.path.basename(full)).groups()
        for at in (0, 4):
            ino, _, sec, nsec = fields[at:at + 4]
            file = by_ino.get(int(ino, 16))
            fields[at] = '0'
            if file is not None and id(file) in made:
                os.utime(made[id(file)], ns=(int(sec, 16) * 10**9 + int(nsec, 16),) * 2)
                fields[at] = '%x' % os.stat(made[id(file)]).st_ino
        os.rename(full, os.path.join(os.path.dirname(full), '-'.join([stem] + fields)))


def tool_run(tool, args, preload=None, trace=None):
    env = dict(ENV)
    if preload:
        env.update(preload)
    command = [tool] + args
    if trace:
        command = ['strace', '-f', '-v', '-y', '-xx', '-s', '1048576', '-o', trace,
                   '-e', 'trace=' + TRACED] + command
    return subprocess.run(command, env=env, capture_output=True)


class Scenario:
    """other: the other program's file, if one writes the PPD during the
    run; it is theirs, and the one file the tool may set aside."""

    def __init__(self, name, args, ppd, kept, ppd_may, list_may, after, preload=None, other=None,
                 spare=None):
        self.name, self.args, self.ppd, self.kept = name, args, ppd, kept
        self.ppd_may, self.list_may, self.after = ppd_may, list_may, after
        self.preload, self.other, self.spare = preload, other, spare

    def set_up(self):
        clear()
        with open(os.path.join(PPD_DIR, PPD), 'wb') as f:
            f.write(self.ppd)
        os.chown(os.path.join(PPD_DIR, PPD), 0, 7)
        os.chmod(os.path.join(PPD_DIR, PPD), 0o640)
        if self.other is not None:
            with open(os.path.join(PPD_DIR, '.theirs'), 'wb') as f:
                f.write(self.other)
        if self.kept is not None:
            with open(os.path.join(KEPT_DIR, LIST), 'wb') as f:
                f.write(self.kept)
        if self.spare is not None:
            with open(os.path.join(KEPT_DIR, SPARE), 'wb') as f:
                f.write(self.spare)
            os.chmod(os.path.join(KEPT_DIR, SPARE), 0o600)


failures = 0


def check(what, ok, detail=''):
    global failures
    if not ok:
        failures += 1
        print('FAIL: %s%s' % (what, detail and '\n  ' + detail))
    return ok


def describe(data):
    if data is None:
        return 'missing'
    if data is UNTRUSTED:
        return 'bytes a crash may have left anything of'
    return '%d bytes beginning %r' % (len(data), data[:60])


def play(tool, scenario, work):
    scenario.set_up()
    start = snapshot()
    old_ppd = start[PPD_DIR][PPD][0]
    old_list = start[KEPT_DIR].get(LIST, (None,))[0]
    trace = os.path.join(work, 'trace')
    result = tool_run(tool, scenario.args, scenario.preload, trace)
    end = snapshot()
    new_ppd = end[PPD_DIR][PPD][0]
    new_list = end[KEPT_DIR].get(LIST, (None,))[0]
    run = Run({path: {n: File(c, ino) for n, (c, ino) in names.items()}
               for path, names in start.items()})
    # Their file, renamed in, is theirs to sync; so is the other program's.
    with open(trace) as f:
        lines = at_root(f.readlines())
    ppd_may = scenario.ppd_may(old_ppd, new_ppd)
    list_may = scenario.list_may(old_list, new_list)
    states = {}  # each state a crash may leave, once
    points = 0
    wrong_at = []
    for line in lines:
        run.points = []
        run.play([line])
        if not run.points:
            continue
        points += 1
        for state in run.crash_states():
            ppd = content(state, PPD_DIR, PPD, b'<none>')
            kept = content(state, KEPT_DIR, LIST)
            if ppd not in ppd_may or kept not in list_may:
                wrong_at.append('after %s: the PPD %s, the list %s' % (
                    line.strip()[:120], describe(ppd), describe(kept)))
            states.setdefault(key_of(state), state)
        if ' write(1<' in line or ' +++ exited' in line:
            least, now = run.least_state(), run.now()
            check('%s: what it did is what a crash leaves, when it says so (%s)' % (
                scenario.name, line.strip()[:60]),
                least[PPD_DIR].get(PPD) == now[PPD_DIR].get(PPD) and
                least[KEPT_DIR].get(LIST) == now[KEPT_DIR].get(LIST))
    check('%s: the run was recorded (%d points, status %d)' % (
        scenario.name, points, result.returncode), points > 10)
    check('%s: at every point, a crash leaves the PPD and the list whole, old or new' %
          scenario.name, not wrong_at, '\n  '.join(wrong_at[:5]))
    left_after = []
    for state in states.values():
        make(state)
        again = tool_run(tool, scenario.args)
        after = snapshot()
        # A file of the tool's but a ready spare, or one set aside that is
        # not the other program's: the run took a file of its own for
        # another's.
        ours = [n for path, names in after.items() for n, (data, _) in names.items()
                if (n.startswith(OURS) and not (n == SPARE and ready(os.path.join(path, n)))) or
                (SET_ASIDE.search(n) and data != scenario.other)]
        ppd = after[PPD_DIR].get(PPD, (b'<none>',))[0]
        kept = after[KEPT_DIR].get(LIST, (None,))[0]
        if ours or not scenario.after(ppd, kept):
            left_after.append('from %s: status %d, %s; PPD %s; list %s' % (
                sorted((p, n) for p, names in state.items() for n in names), again.returncode,
                ours, describe(ppd), describe(kept)))
    check('%s: after each of the %d states a crash may leave, the same command again leaves '
          'nothing of the tool\'s, and the PPD and the list as it sets them' % (
              scenario.name, len(states)), not left_after, '\n  '.join(left_after[:5]))
    print('%s: %d points, %d states a crash may leave' % (scenario.name, points, len(states)))


def main():
    tool, fixtures, other_writer = sys.argv[1:4]
    for path in (PPD_DIR, KEPT_DIR):
        if not os.path.isdir(path):
            sys.exit('power_cut.py: no %s' % path)
    work = os.environ.get('ZOR_POWER_CUT_WORK', '/tmp')
    with open(os.path.join(fixtures, 'vq-k20-80.ppd'), 'rb') as f:
        original = f.read()
    other = original.replace(b'*FileVersion: "1.0"', b'*FileVersion: "1.1"')

    def with_length(ppd, mm):
        pts = int(mm * 2.83333 + 0.9999999)
        out = ppd.replace(b'72mm * 200mm', b'72mm * %dmm' % mm)
        out = out.replace(b'[204 567]', b'[204 %d]' % pts)
        out = out.replace(b'"0 0 204 567"', b'"0.0 0.0 204.0 %d.0"' % pts)
        return out.replace(b'SELECTPAPERXXMM: "204 567"', b'SELECTPAPERXXMM: "204 %d"' % pts)

    at_100 = with_length(original, 100)
    listed = HEADER + b'A 80\nQ 100\n'
    holds_120 = lambda ppd: b'(72mm * 120mm)' in ppd
    scenarios = [
        Scenario('a run that sets the PPD and the list', ['Q', '120'], at_100, listed,
                 lambda old, new: {old, new}, lambda old, new: {old, new},
                 lambda ppd, kept: holds_120(ppd) and kept == HEADER + b'A 80\nQ 120\n'),
        # The list written into the file it held before its last write.
        Scenario('a run that writes the list into its spare', ['Q', '120'], at_100, listed,
                 lambda old, new: {old, new}, lambda old, new: {old, new},
                 lambda ppd, kept: holds_120(ppd) and kept == HEADER + b'A 80\nQ 120\n',
                 spare=HEADER + b'A 80\n'),
        Scenario('a run that makes the list', ['Q', '120'], at_100, None,
                 lambda old, new: {old, new}, lambda old, new: {None, new},
                 lambda ppd, kept: holds_120(ppd) and kept == HEADER + b'Q 120\n'),
        Scenario('--forget', ['--forget', 'Q'], at_100, listed,
                 lambda old, new: {old}, lambda old, new: {old, new},
                 lambda ppd, kept: ppd == at_100 and kept == HEADER + b'A 80\n'),
        Scenario('--apply', ['--apply'], original, HEADER + b'Q 120\n',
                 lambda old, new: {old, new}, lambda old, new: {old},
                 lambda ppd, kept: holds_120(ppd) and kept == HEADER + b'Q 120\n'),
        # It gives up after its last try; what it says then must be what a
        # crash leaves: the other program's file in place, and the list as
        # it was. Its length is kept before each try, and taken back after.
        Scenario('a run that finds another program\'s PPD at each swap', ['Q', '120'], original,
                 listed, lambda old, new: {old, other, with_length(original, 120),
                                           with_length(other, 120)},
                 lambda old, new: {old, HEADER + b'A 80\nQ 120\n'},
                 lambda ppd, kept: holds_120(ppd) and kept == HEADER + b'A 80\nQ 120\n',
                 preload={'LD_PRELOAD': other_writer,
                          'ZOR_OTHER_WRITER_FILE': PPD_DIR + '/.theirs',
                          'ZOR_OTHER_WRITER_TIMES': '3'},
                 other=other),
    ]
    for scenario in scenarios:
        play(tool, scenario, work)
    clear()
    print('%s' % ('all held' if failures == 0 else '%d failed' % failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
