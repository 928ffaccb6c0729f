#!/usr/bin/python3
"""The servers curl.library's tests talk to, all on 127.0.0.1 with ports of the kernel's
choosing: HTTP and HTTPS (one handler of our own), FTP and explicit and implicit FTPS
(pyftpdlib). A test CA, the server's certificate and a second, unrelated CA are made
afresh in the working folder. One JSON line on standard output tells the ports and
files; the servers run until standard input closes, so they end with the test that
started them."""

import argparse
import base64
import datetime
import email.parser
import email.policy
import gzip
import http.server
import ipaddress
import json
import logging
import os
import socketserver
import ssl
import sys
import threading
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOOPBACK = "127.0.0.1"
USER, PASSWORD = "tester", "secret"
HELLO = b"Hello from the test server\n"
GZIP_TEXT = b"Compressed text from the test server.\n" * 64
LIFETIME_SECONDS = 900  # no server outlives a hung test by long


# ---- Certificates ----

def make_ca(name):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                           critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_server_cert(ca_key, ca_cert):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(ca_cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.SubjectAlternativeName([
                x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address(LOOPBACK))]), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def write_certificates(folder):
    ca_key, ca_cert = make_ca("curl.library test CA")
    _, other_cert = make_ca("unrelated test CA")
    key, cert = make_server_cert(ca_key, ca_cert)
    paths = {name: os.path.join(folder, name) for name in ("ca.pem", "wrong-ca.pem", "server.pem")}
    with open(paths["ca.pem"], "wb") as f:
        f.write(pem(ca_cert))
    with open(paths["wrong-ca.pem"], "wb") as f:
        f.write(pem(other_cert))
    with open(paths["server.pem"], "wb") as f:
        f.write(pem(cert))
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return paths


# ---- HTTP ----

def pattern(offset, length):
    """The bytes of /bytes/N: byte i is i mod 251, so a shifted or lost block shows."""
    return bytes((offset + i) % 251 for i in range(length))


PATTERN_BLOCK = pattern(0, 251 * 4096)  # a whole number of periods: every block starts at 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "curl-tests/1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if url.path == "/hello":
            self.reply(200, HELLO)
        elif parts[0] == "bytes" and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(int(parts[1]))
        elif parts[0] == "redirect" and len(parts) == 2 and parts[1].isdigit():
            hops = int(parts[1])
            target = "/hello" if hops <= 1 else "/redirect/%d" % (hops - 1)
            self.reply(302, b"moved\n", headers=[("Location", target)])
        elif url.path == "/cookies/set":
            pairs = urllib.parse.parse_qsl(url.query)
            self.reply(200, b"set\n", headers=[("Set-Cookie", "%s=%s; Path=/" % pair) for pair in pairs])
        elif url.path == "/cookies":
            self.reply(200, (self.headers.get("Cookie") or "").encode() + b"\n")
        elif url.path == "/gzip":
            self.reply(200, gzip.compress(GZIP_TEXT), headers=[("Content-Encoding", "gzip")])
        elif url.path == "/auth":
            expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"authorised\n")
            else:
                self.reply(401, b"who are you?\n", headers=[("WWW-Authenticate", 'Basic realm="tests"')])
        elif url.path == "/headers":
            self.reply(200, str(self.headers).encode())
        else:
            self.reply(404, b"not here\n")

    def send_bytes(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        sent = 0
        while sent < length:
            block = PATTERN_BLOCK[: min(len(PATTERN_BLOCK), length - sent)]
            self.wfile.write(block)
            sent += len(block)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        if not content_type.startswith("multipart/form-data"):
            self.reply(200, body, content_type=content_type or "application/octet-stream")
            return
        # One line per part: name=value, or name=<filename>:type:size for a file.
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        lines = []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            filename = part.get_filename()
            data = part.get_payload(decode=True) or b""
            if filename is not None:
                lines.append("%s=<%s>:%s:%d" % (name, filename, part.get_content_type(), len(data)))
            else:
                lines.append("%s=%s" % (name, data.decode("latin-1")))
        self.reply(200, ("\n".join(lines) + "\n").encode("latin-1"))


class HttpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def start_http(certificate=None):
    server = HttpServer((LOOPBACK, 0), Handler)
    if certificate is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


# ---- FTP ----

def start_ftp(root, certificate):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
    from pyftpdlib.servers import FTPServer

    quiet = logging.getLogger("pyftpdlib")  # a line per session otherwise
    quiet.addHandler(logging.NullHandler())
    quiet.setLevel(logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmw")

    class Plain(FTPHandler):
        pass

    class SecureData(TLS_DTPHandler):
        """pyftpdlib closes a data connection that is readable before its transfer command
        arrives; a TLS handshake in progress is such a read. Let the handshake run."""

        def readable(self):
            return self._ssl_accepting or super().readable()

    class Explicit(TLS_FTPHandler):
        """AUTH TLS on the control connection, then TLS on every data connection."""
        tls_control_required = True
        tls_data_required = True

    class Implicit(TLS_FTPHandler):
        """ftps:// URLs: TLS from the first byte of the control connection."""
        tls_data_required = True

        def handle(self):
            self.secure_connection(self.ssl_context)
            super().handle()

    for handler in (Plain, Explicit, Implicit):
        handler.authorizer = authorizer
        handler.banner = "curl tests"
        handler.passive_ports = None
        handler.masquerade_address = None
    for handler in (Explicit, Implicit):
        handler.certfile = certificate
        handler.dtp_handler = SecureData

    ports = {}
    servers = []
    for name, handler in (("ftp", Plain), ("ftpes", Explicit), ("ftps", Implicit)):
        server = FTPServer((LOOPBACK, 0), handler)
        servers.append(server)
        ports[name] = server.address[1]
    # The servers share pyftpdlib's one event loop; running one runs all.
    threading.Thread(target=servers[0].serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    return ports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True, help="working folder: certificates and the FTP root")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    ftp_root = os.path.join(folder, "ftp")
    os.makedirs(os.path.join(ftp_root, "upload"), exist_ok=True)
    with open(os.path.join(ftp_root, "hello.txt"), "wb") as f:
        f.write(HELLO)
    paths = write_certificates(folder)

    info = {"http": start_http(), "https": start_http(paths["server.pem"]),
            "ca": paths["ca.pem"], "wrong_ca": paths["wrong-ca.pem"], "ftp_root": ftp_root,
            "user": USER, "password": PASSWORD}
    info.update(start_ftp(ftp_root, paths["server.pem"]))
    sys.stdout.write(json.dumps(info) + "\n")
    sys.stdout.flush()

    timer = threading.Timer(LIFETIME_SECONDS, lambda: os._exit(3))
    timer.daemon = True
    timer.start()
    sys.stdin.read()  # until the test closes its end
    os._exit(0)


if __name__ == "__main__":
    main()
