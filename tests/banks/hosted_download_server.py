"""A small HTTPS server on 127.0.0.1 for the hosted-download tests.

Arguments: certificate file, key file, folder of files to serve. Prints its
port on one line, then serves until its standard input closes (the test
process ended) or two minutes have passed.

  /file/NAME            the file NAME from the folder, 404 when missing
  /redirect/N/NAME      N + 1 redirects, the last to /file/NAME
  /to-http/NAME         a redirect to plain http
  /big/N                N bytes with a length header
  /big-unsized/N        N bytes ended by closing the connection
  /stall                accepts the request and never answers
"""

import http.server
import os
import ssl
import sys
import threading
import time


def main():
    cert, key, folder = sys.argv[1:4]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, code, body=b"", headers=(), sized=True):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            if sized:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)

        def redirect(self, location):
            self.answer(302, headers=[("Location", location)])

        def do_GET(self):
            parts = self.path.split("/")[1:]
            kind = parts[0] if parts else ""
            if kind == "file" and len(parts) == 2:
                path = os.path.join(folder, parts[1])
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        self.answer(200, f.read())
                else:
                    self.answer(404)
            elif kind == "redirect" and len(parts) == 3:
                n = int(parts[1])
                self.redirect("/file/" + parts[2] if n == 0 else "/redirect/%d/%s" % (n - 1, parts[2]))
            elif kind == "to-http" and len(parts) == 2:
                self.redirect("http://127.0.0.1:%d/file/%s" % (port, parts[1]))
            elif kind == "big":
                self.answer(200, b"x" * int(parts[1]))
            elif kind == "big-unsized":
                self.answer(200, b"x" * int(parts[1]), sized=False)
            elif kind == "stall":
                time.sleep(60)
            else:
                self.answer(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]

    def watchdog():
        deadline = time.monotonic() + 120
        threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
        while time.monotonic() < deadline:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    print(port, flush=True)
    server.serve_forever()


main()
