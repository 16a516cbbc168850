#!/usr/bin/env python3
"""A loopback SMTP server for the mail tests.

Usage: smtp_sink.py PORT_FILE MAIL_DIR

Listens on 127.0.0.1 on a free port, writes that port to PORT_FILE once it accepts
connections, and stores every message it receives as MAIL_DIR/<n>.eml: a first line
"RCPT <recipients, comma-separated>", then the message's bytes. Recipients in the domain
refused.test are refused with 550. Runs until killed.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, mail_dir):
        self.mail_dir = mail_dir
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().endswith("@refused.test"):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.mail_dir, "%d.eml" % self.count)
        tmp = path + ".part"
        with open(tmp, "wb") as out:
            out.write(("RCPT " + ",".join(envelope.rcpt_tos) + "\n").encode())
            out.write(envelope.original_content)
        os.rename(tmp, path)
        return "250 Message accepted"


async def main():
    port_file, mail_dir = sys.argv[1], sys.argv[2]
    handler = Sink(mail_dir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, hostname="sink.test"), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".part", "w") as out:
        out.write(str(port))
    os.rename(port_file + ".part", port_file)
    await asyncio.Event().wait()


asyncio.run(main())
