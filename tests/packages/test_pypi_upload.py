"""scripts/pypi-upload against a local stand-in for the index's upload API:
the fields and the wheel it sends, the token as the index takes it and in
no output, and a refusal reported as a failure."""

import base64
import email.parser
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UPLOAD = os.path.join(ROOT, "scripts", "pypi-upload")
TOKEN = "pypi-test-token-that-must-not-show"


class Index(http.server.BaseHTTPRequestHandler):
    answer = 200
    seen = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Index.seen.append((self.headers["Authorization"], self.headers["Content-Type"], body))
        self.send_response(Index.answer)
        self.end_headers()
        self.wfile.write(b"File already exists." if Index.answer != 200 else b"OK")

    def log_message(self, *args):
        pass


def fields_of(content_type, body):
    message = email.parser.BytesParser().parsebytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    return {part.get_param("name", header="content-disposition"): part.get_payload(decode=True)
            for part in message.get_payload()}


class PypiUpload(unittest.TestCase):
    def setUp(self):
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Index)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/legacy/" % self.server.server_port
        self.dir = tempfile.mkdtemp()
        self.wheel = os.path.join(self.dir, "quenderbal_play-1.0.0-py3-none-win_amd64.whl")
        with zipfile.ZipFile(self.wheel, "w") as w:
            w.writestr("quenderbal_play/__init__.py", "")
            w.writestr("quenderbal_play-1.0.0.dist-info/METADATA",
                       "Metadata-Version: 2.1\nName: quenderbal-play\nVersion: 1.0.0\nLicense: MIT\n\n")
        Index.seen, Index.answer = [], 200

    def tearDown(self):
        self.server.shutdown()

    def run_upload(self, env_token=TOKEN):
        env = dict(os.environ, PYPI_API_TOKEN=env_token)
        return subprocess.run([sys.executable, UPLOAD, "--url", self.url, self.wheel], env=env,
                              capture_output=True, text=True, timeout=60)

    def test_sends_the_wheel_with_its_name_version_and_digest_and_the_token_as_the_index_takes_it(self):
        done = self.run_upload()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(Index.seen), 1)
        authorization, content_type, body = Index.seen[0]
        self.assertEqual(authorization, "Basic " + base64.b64encode(("__token__:" + TOKEN).encode()).decode())
        fields = fields_of(content_type, body)
        with open(self.wheel, "rb") as f:
            wheel = f.read()
        self.assertEqual(fields["content"], wheel)
        for name, value in ((":action", "file_upload"), ("protocol_version", "1"), ("name", "quenderbal-play"),
                            ("version", "1.0.0"), ("filetype", "bdist_wheel"), ("pyversion", "py3")):
            self.assertEqual(fields[name].decode(), value, name)
        import hashlib
        self.assertEqual(fields["sha256_digest"].decode(), hashlib.sha256(wheel).hexdigest())
        self.assertNotIn(TOKEN, done.stdout + done.stderr)

    def test_a_refusal_fails_and_says_what_the_index_said_without_the_token(self):
        Index.answer = 400
        done = self.run_upload()
        self.assertEqual(done.returncode, 1)
        self.assertIn("File already exists.", done.stderr)
        self.assertNotIn(TOKEN, done.stdout + done.stderr)

    def test_no_token_is_wrong_usage_and_sends_nothing(self):
        done = self.run_upload("")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(Index.seen, [])


if __name__ == "__main__":
    unittest.main()
