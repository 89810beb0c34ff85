#!/usr/bin/env python3
"""A MySQL server that only logs clients in, to see what a client hands over.

    fake_mysql_server.py --address ADDR --record FOLDER --listen PORT:TLS:GREETING [--listen ...]
                         [--certificates FOLDER] [--rsa-key FILE] [--infile FILE]

Each listener greets with the login method GREETING (mysql_native_password or
caching_sha2_password) and offers TLS with FOLDER/TLS.crt and FOLDER/TLS.key, or no TLS when
TLS is "none". The account name chooses what the server then asks for:

    METHOD[+full][+infile]
                    METHOD one of mysql_native_password, caching_sha2_password,
                    mysql_clear_password, dialog, sha256_password, client_ed25519, or
                    unknown_method: a switch to "zz_unknown_method", which no client has;
                    "+full": caching_sha2_password asks for full authentication (0x01 0x04);
                    "+infile": the first statement is answered with a request for the file
                    named by --infile (LOAD DATA LOCAL INFILE), as a hostile server may

Unless the client answered the greeting's scramble with that method, the method is asked for
with an auth switch request. When the client asks for the server's RSA key (caching_sha2_password or
sha256_password without TLS), the server sends the public half of --rsa-key and decrypts what
comes back, as anyone answering at the address could.

Every byte received is appended to FOLDER/wire-N.bin as it came off the socket (encrypted under
TLS), what arrived inside TLS to FOLDER/inside-N.bin, a password decrypted with the RSA key to
FOLDER/learned-N.bin; FOLDER/events.log has one line per step. The server writes "ready" to
its standard output once it listens and ends when its standard input closes, after the clients
it serves have gone.
"""

import argparse
import itertools
import os
import socket
import ssl
import subprocess
import sys
import threading

CLIENT_LONG_PASSWORD = 0x1
CLIENT_FOUND_ROWS = 0x2
CLIENT_LONG_FLAG = 0x4
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_STATEMENTS = 0x10000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_CONNECT_ATTRS = 0x100000
CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA = 0x200000

SERVER_CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_FOUND_ROWS | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB
                       | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION
                       | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_PLUGIN_AUTH
                       | CLIENT_CONNECT_ATTRS | CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA)

METHODS = ("mysql_native_password", "caching_sha2_password", "mysql_clear_password", "dialog",
           "sha256_password", "client_ed25519", "unknown_method")

connection_numbers = itertools.count(1)
log_lock = threading.Lock()


class ClientGone(Exception):
    pass


class Recorder:
    """The files of one connection."""

    def __init__(self, folder, number):
        self.folder = folder
        self.number = number

    def append(self, kind, data):
        if data:
            with open(os.path.join(self.folder, "%s-%d.bin" % (kind, self.number)), "ab") as out:
                out.write(data)

    def event(self, text):
        with log_lock, open(os.path.join(self.folder, "events.log"), "a") as out:
            out.write("%d %s\n" % (self.number, text))


class Wire:
    """A client connection, plain or inside TLS, read and written in whole packets."""

    def __init__(self, sock, recorder):
        self.sock = sock
        self.recorder = recorder
        self.tls = None
        self.raw = b""    # received, not yet taken (TLS records while in TLS)
        self.plain = b""  # received and decrypted, not yet taken
        self.sequence = 0

    def receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise ClientGone("closed")
        self.recorder.append("wire", data)
        return data

    def flush_tls(self):
        pending = self.outgoing.read()
        if pending:
            self.sock.sendall(pending)

    def read_bytes(self, count):
        while len(self.plain) < count:
            if self.tls is None:
                self.plain += self.raw or self.receive()
                self.raw = b""
                continue
            try:
                data = self.tls.read(65536)
                if not data:
                    raise ClientGone("TLS closed")
                self.recorder.append("inside", data)
                self.plain += data
            except ssl.SSLWantReadError:
                self.incoming.write(self.receive())
            except ssl.SSLError as error:
                raise ClientGone("TLS error: %s" % error)
        taken, self.plain = self.plain[:count], self.plain[count:]
        return taken

    def read_packet(self):
        header = self.read_bytes(4)
        length = int.from_bytes(header[:3], "little")
        self.sequence = (header[3] + 1) & 0xFF
        return self.read_bytes(length)

    def write_packet(self, payload):
        data = len(payload).to_bytes(3, "little") + bytes([self.sequence]) + payload
        self.sequence = (self.sequence + 1) & 0xFF
        if self.tls is None:
            self.sock.sendall(data)
        else:
            self.tls.write(data)
            self.flush_tls()

    def start_tls(self, context):
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        # Bytes already read past the TLS request are the start of the handshake.
        self.incoming.write(self.plain)
        self.plain = b""
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                self.tls.do_handshake()
                self.flush_tls()
                return
            except ssl.SSLWantReadError:
                self.flush_tls()
                self.incoming.write(self.receive())
            except ssl.SSLError as error:
                self.flush_tls()
                raise ClientGone("TLS handshake failed: %s" % error)


def scramble(length=20):
    # Printable and without NUL, as servers make them.
    return bytes(33 + b % 94 for b in os.urandom(length))


def greeting(number, nonce, offer_tls, plugin):
    capabilities = SERVER_CAPABILITIES | (CLIENT_SSL if offer_tls else 0)
    return (b"\x0a" + b"8.0.40-fake\x00" + number.to_bytes(4, "little") + nonce[:8] + b"\x00"
            + (capabilities & 0xFFFF).to_bytes(2, "little") + bytes([45]) + (2).to_bytes(2, "little")
            + (capabilities >> 16).to_bytes(2, "little") + bytes([21]) + bytes(10) + nonce[8:] + b"\x00"
            + plugin.encode() + b"\x00")


def ok_packet():
    return b"\x00\x00\x00" + (2).to_bytes(2, "little") + (0).to_bytes(2, "little")


def read_zero_terminated(data, at):
    end = data.index(b"\x00", at)
    return data[at:end], end + 1


def read_length_encoded(data, at):
    first = data[at]
    if first < 0xFB:
        return first, at + 1
    size = {0xFC: 2, 0xFD: 3, 0xFE: 8}[first]
    return int.from_bytes(data[at + 1:at + 1 + size], "little"), at + 1 + size


def parse_login(packet):
    """User and login method of a HandshakeResponse41."""
    capabilities = int.from_bytes(packet[:4], "little")
    user, at = read_zero_terminated(packet, 32)
    if capabilities & CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA:
        length, at = read_length_encoded(packet, at)
    else:
        length, at = packet[at], at + 1
    at += length
    if capabilities & CLIENT_CONNECT_WITH_DB and at < len(packet):
        _, at = read_zero_terminated(packet, at)
    plugin = b""
    if capabilities & CLIENT_PLUGIN_AUTH and at < len(packet):
        plugin, at = read_zero_terminated(packet, at)
    return user.decode(errors="replace"), plugin.decode(errors="replace")


class Session:
    def __init__(self, sock, options, listener):
        self.number = next(connection_numbers)
        self.recorder = Recorder(options.record, self.number)
        self.wire = Wire(sock, self.recorder)
        self.options = options
        self.listener = listener

    def run(self):
        tls_name, greeting_plugin = self.listener
        self.recorder.event("connected tls=%s greeting=%s" % (tls_name, greeting_plugin))
        nonce = scramble()
        self.wire.write_packet(greeting(self.number, nonce, tls_name != "none", greeting_plugin))
        packet = self.wire.read_packet()
        if len(packet) == 32 and int.from_bytes(packet[:4], "little") & CLIENT_SSL:
            self.wire.start_tls(self.tls_context(tls_name))
            self.recorder.event("tls")
            packet = self.wire.read_packet()
        user, answered = parse_login(packet)
        method, *extras = user.split("+")
        self.recorder.event("login user=%s answered=%s" % (user, answered))
        if method not in METHODS:
            method = "mysql_native_password"
        self.log_in(method, answered == method == greeting_plugin, "full" in extras)
        self.recorder.event("logged in")
        self.serve_commands("infile" in extras)

    def tls_context(self, name):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        folder = self.options.certificates
        context.load_cert_chain(os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key"))
        return context

    def ask(self, method, data):
        self.recorder.event("switch %s" % method)
        self.wire.write_packet(b"\xfe" + method.encode() + b"\x00" + data)
        return self.wire.read_packet()

    def log_in(self, method, answered_greeting, full):
        """answered_greeting: the client answered the greeting's scramble with METHOD."""
        nonce = scramble()
        if method == "mysql_native_password":
            if not answered_greeting:
                self.ask(method, nonce + b"\x00")
        elif method == "client_ed25519":
            self.ask(method, scramble(32))
        elif method == "mysql_clear_password":
            self.ask(method, b"")
        elif method == "dialog":
            self.ask(method, b"\x05Password: ")  # a password question, the last one
        elif method == "caching_sha2_password":
            self.ask(method, nonce + b"\x00")
            if full:
                self.recorder.event("full authentication")
                self.wire.write_packet(b"\x01\x04")
                self.answer_key_request(self.wire.read_packet(), b"\x02", nonce)
            else:
                self.wire.write_packet(b"\x01\x03")
        elif method == "unknown_method":
            self.ask("zz_unknown_method", nonce + b"\x00")
        elif method == "sha256_password":
            self.answer_key_request(self.ask(method, nonce + b"\x00"), b"\x01", nonce)
        self.wire.write_packet(ok_packet())

    def answer_key_request(self, packet, request, nonce):
        if packet != request or not self.options.rsa_key:
            return
        self.recorder.event("public key requested")
        public = subprocess.run(["openssl", "pkey", "-in", self.options.rsa_key, "-pubout"], capture_output=True,
                                check=True).stdout
        self.wire.write_packet(b"\x01" + public)
        encrypted = self.wire.read_packet()
        opened = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", self.options.rsa_key, "-pkeyopt",
                                 "rsa_padding_mode:oaep"], input=encrypted, capture_output=True)
        if opened.returncode == 0:
            learned = bytes(b ^ nonce[i % len(nonce)] for i, b in enumerate(opened.stdout))
            self.recorder.append("learned", learned)
            self.recorder.event("password decrypted")

    def serve_commands(self, ask_for_file):
        while True:
            self.wire.sequence = 0
            packet = self.wire.read_packet()
            if not packet or packet[0] == 0x01:  # COM_QUIT
                return
            if ask_for_file and packet[0] == 0x03 and self.options.infile:  # COM_QUERY
                ask_for_file = False
                self.recorder.event("local file requested")
                self.wire.write_packet(b"\xfb" + self.options.infile.encode())
                while self.wire.read_packet():  # the file's packets, if any, up to an empty one
                    self.recorder.event("local file data")
            self.wire.write_packet(ok_packet())


def serve(sock, options, listener):
    session = Session(sock, options, listener)
    try:
        session.run()
    except (ClientGone, ConnectionError, OSError, ValueError, IndexError) as reason:
        session.recorder.event("ended: %s" % reason)
    finally:
        sock.close()
        session.recorder.event("closed")


def listen(options, port, listener, sessions):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((options.address, port))
    server.listen(16)

    def accept():
        while True:
            try:
                sock, _ = server.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # no wait on delayed ACKs
            thread = threading.Thread(target=serve, args=(sock, options, listener), daemon=True)
            sessions.append(thread)
            thread.start()

    threading.Thread(target=accept, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--listen", action="append", required=True, help="PORT:TLS:GREETING")
    parser.add_argument("--certificates", default=".")
    parser.add_argument("--rsa-key", default="")
    parser.add_argument("--infile", default="")
    options = parser.parse_args()
    sessions = []
    servers = []
    for spec in options.listen:
        port, tls_name, greeting_plugin = spec.split(":")
        servers.append(listen(options, int(port), (tls_name, greeting_plugin), sessions))
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes it
    for server in servers:
        server.close()
    for thread in list(sessions):
        thread.join(timeout=10)


if __name__ == "__main__":
    main()
