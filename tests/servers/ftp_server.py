#!/usr/bin/python3
"""FTP test server on 127.0.0.1 (pyftpdlib), started by the C++ test fixture.

Serves --root to the user --user/--password (list, read, write, delete, rename, make and
remove folders) and to anonymous read-only, in passive and active mode. Binds a free port,
writes it as a decimal line to the file descriptor --ready-fd and closes that descriptor;
every command and reply is logged to stderr. Exits when its parent process goes away.
"""

import argparse
import logging
import os
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def exit_with_parent():
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ready-fd", type=int, required=True)
    args = parser.parse_args()

    exit_with_parent()
    logging.basicConfig(level=logging.DEBUG, format="%(asctime)s %(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "Quillet test FTP server ready."
    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 256

    port = server.socket.getsockname()[1]
    os.write(args.ready_fd, b"%d\n" % port)
    os.close(args.ready_fd)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
