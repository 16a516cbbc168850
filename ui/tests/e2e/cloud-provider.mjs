// A stand-in for the cloud providers on loopback: HTTPS with a certificate made for the test,
// answering every provider path from a queue of scripted replies (a Gemini answer when the
// queue is empty) and noting each request. The core is pointed at it through
// TAVLO_TEST_CLOUD_URL and TAVLO_TEST_CLOUD_CA (test builds only).
import https from "node:https";
import { makeLoopbackCertificate } from "./loopback-tls.mjs";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A generateContent reply with the given text, model and token counts.
export function geminiAnswer(text, { model = "gemini-flash-lite-test", input = 12, output = 1 } = {}) {
  return {
    status: 200,
    body: {
      candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP" }],
      usageMetadata: { promptTokenCount: input, candidatesTokenCount: output, totalTokenCount: input + output },
      modelVersion: model,
    },
  };
}

export async function startCloudProvider() {
  const dir = mkdtempSync(join(tmpdir(), "tavlo-cloud-"));
  const { key, cert } = makeLoopbackCertificate(dir);
  const queue = [];
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ path: req.url, headers: req.headers, body });
      const reply = queue.shift() ?? geminiAnswer("OK");
      const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
      res.writeHead(reply.status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
      res.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    env: { TAVLO_TEST_CLOUD_URL: `https://127.0.0.1:${server.address().port}`, TAVLO_TEST_CLOUD_CA: cert },
    requests,
    // The next replies, in order.
    script(...replies) {
      queue.push(...replies);
    },
    stop() {
      server.closeAllConnections?.();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
