// A certificate for a loopback HTTPS server made for one test run, in `dir`; the core under
// test trusts it through the test build's CA settings.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export function makeLoopbackCertificate(dir) {
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE",
    "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  return { key, cert };
}
