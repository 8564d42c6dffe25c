#!/usr/bin/env python3
# Runs a command (its arguments are this script's) with no input or output
# and prints "seconds largest rss pss parent": the wall time; the peak
# resident memory of the largest process (the command or one it started:
# the kernel's own peak of each, VmHWM, read while they run; the kernel's
# account of children waited for would count this script's own memory,
# which a child holds between its fork and its exec); and the peaks of
# the resident memory and of the proportional shares (pages a worker shares
# with its parent counted once) summed over the command and every process
# it started, and of the command's own resident memory, sampled from /proc
# every 20 ms (so a little low at worst). Memory in KB.
import os, subprocess, sys, time


def tree(root):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                fields = open('/proc/%s/stat' % entry).read().rsplit(')', 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def kilobytes(pid, field, name):
    try:
        for line in open('/proc/%d/%s' % (pid, name)):
            if line.startswith(field):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


start = time.time()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
rss = pss = parent = largest = 0
while child.poll() is None:
    pids = tree(child.pid)
    rss = max(rss, sum(kilobytes(p, 'VmRSS:', 'status') for p in pids))
    pss = max(pss, sum(kilobytes(p, 'Pss:', 'smaps_rollup') for p in pids))
    parent = max(parent, kilobytes(child.pid, 'VmRSS:', 'status'))
    largest = max([largest] + [kilobytes(p, 'VmHWM:', 'status') for p in pids])
    time.sleep(0.02)
seconds = time.time() - start
print('%.2f %d %d %d %d' % (seconds, largest, max(rss, largest), pss, parent))
