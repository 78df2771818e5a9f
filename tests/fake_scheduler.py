#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A stand-in for cupsd's local socket, for the tests that need a scheduler
that answers when they say so. Listens on SOCKET; while the file HUSH
exists it takes connections and reads requests but answers none, as a
stopped scheduler; otherwise it answers every IPP request with success,
keeping the connection, and appends a line to LOG for each: the
operation's number in hex and the printer-uri.
With PPD_DIR it also keeps cupsd's cache of each queue's PPD, and is as
busy as cupsd is when lpadmin has just had it write a queue's PPD: the
first request of each connection is answered in the next whole second,
once the cache of that queue is written. A reload (CUPS-Add-Modify-Printer)
renews the cache only if the PPD's mtime is a later second than the
cache's, as cupsd does; its line ends in "renewed" or "kept the cache".
  fake_scheduler.py SOCKET HUSH LOG [PPD_DIR]
Prints "ready" once it listens."""

import os
import socket
import struct
import sys
import threading
import time

SOCKET, HUSH, LOG = sys.argv[1:4]
PPD_DIR = sys.argv[4] if len(sys.argv) > 4 else None
ANSWER = bytes([2, 0, 0, 0, 0, 0, 0, 1, 1, 3])  # IPP/2.0, successful-ok, request 1
lock = threading.Lock()


def printer_uri(body):
    at = 9  # version, operation, request-id, the operation group's tag
    while at + 3 <= len(body) and body[at] >= 0x10:
        name_size = struct.unpack('>H', body[at + 1:at + 3])[0]
        name = body[at + 3:at + 3 + name_size]
        at += 3 + name_size
        value_size = struct.unpack('>H', body[at:at + 2])[0]
        value = body[at + 2:at + 2 + value_size]
        at += 2 + value_size
        if name == b'printer-uri':
            return value.decode(errors='replace')
    return ''


cache_second = {}  # the second each queue's cache was written in


def queue_of(uri):
    return uri.rsplit('/', 1)[-1]


def load_before_answer(uri):
    """Busy until the next whole second, when the cache of the PPD that it
    was loading is written."""
    second = int(time.time())
    while int(time.time()) == second:
        time.sleep(0.01)
    with lock:
        cache_second[queue_of(uri)] = int(time.time())


def reload(uri):
    queue = queue_of(uri)
    ppd_second = int(os.stat(os.path.join(PPD_DIR, queue + '.ppd')).st_mtime)
    with lock:
        if ppd_second > cache_second.get(queue, 0):
            cache_second[queue] = int(time.time())
            return ' renewed'
    return ' kept the cache'


def serve(client):
    data = b''
    first = True
    with client:
        while True:
            while b'\r\n\r\n' not in data:
                more = client.recv(65536)
                if not more:
                    return
                data += more
            head, _, data = data.partition(b'\r\n\r\n')
            length = 0
            for line in head.split(b'\r\n')[1:]:
                name, _, value = line.partition(b':')
                if name.strip().lower() == b'content-length':
                    length = int(value)
            while len(data) < length:
                more = client.recv(65536)
                if not more:
                    return
                data += more
            body, data = data[:length], data[length:]
            while os.path.exists(HUSH):
                time.sleep(0.05)
            operation, uri, outcome = struct.unpack('>H', body[2:4])[0], printer_uri(body), ''
            if PPD_DIR is not None:
                if first:
                    load_before_answer(uri)
                if operation == 0x4003:
                    outcome = reload(uri)
            first = False
            with lock, open(LOG, 'a') as log:
                log.write('%04x %s%s\n' % (operation, uri, outcome))
            try:
                client.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n'
                               b'Content-Length: %d\r\n\r\n' % len(ANSWER) + ANSWER)
            except (BrokenPipeError, ConnectionResetError):
                return  # a run that stopped waiting for the answer


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(SOCKET)
listener.listen(64)
print('ready', flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
