// The models' download site on loopback: HTTPS with a certificate made for the test, one small
// generated file per model kind, and a gate that holds every download half-way until the test
// opens it, so the progress can be seen.
import https from "node:https";
import { makeLoopbackCertificate } from "./loopback-tls.mjs";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const MODEL_SIZE = 3_000_000;

export async function startModelServer() {
  const dir = mkdtempSync(join(tmpdir(), "tavlo-models-"));
  const { key, cert } = makeLoopbackCertificate(dir);
  const files = {};
  for (const kind of ["asr_base", "asr_small", "cleanup_half"]) files[kind] = randomBytes(MODEL_SIZE);
  let open = false;
  let waiting = [];
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const kind = req.url.slice(1);
    requests.push(kind);
    const body = files[kind];
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    const half = body.length / 2;
    res.write(body.subarray(0, half));
    const rest = () => res.end(body.subarray(half));
    if (open) rest();
    else waiting.push(rest);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  const table = join(dir, "table.json");
  writeFileSync(
    table,
    JSON.stringify(
      Object.entries(files).map(([kind, body]) => ({
        kind,
        url: `${base}/${kind}`,
        sha256: createHash("sha256").update(body).digest("hex"),
        size: body.length,
      })),
    ),
  );
  return {
    env: { TAVLO_TEST_MODEL_TABLE: table, TAVLO_TEST_SERVICE_CA: cert },
    requests,
    // Lets every held download finish, and every later one run straight through.
    release() {
      open = true;
      for (const rest of waiting) rest();
      waiting = [];
    },
    stop() {
      server.closeAllConnections?.();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
