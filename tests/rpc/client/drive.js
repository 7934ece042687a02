// Drives a running `quillet-cli --rpc` with the npm JSON-RPC client library for this protocol:
// over WebSocket and over HTTP, with the token, and waits for the notifications.
// Usage: node drive.js PORT SECRET SMALL_URL SLOW_URL
"use strict";
const assert = require("assert/strict");
const Aria2 = require("aria2");

const [port, secret, smallUrl, slowUrl] = process.argv.slice(2);
const NotificationTimeoutMs = 60000;

async function main() {
  const ws = new Aria2({ host: "localhost", port: Number(port), secret });
  const http = new Aria2({ host: "127.0.0.1", port: Number(port), secret });
  const events = [];
  let wake = () => {};
  for (const name of ["onDownloadStart", "onDownloadPause", "onDownloadStop",
                      "onDownloadComplete", "onDownloadError"]) {
    ws.on(name, ([{ gid }]) => {
      events.push(`${name} ${gid}`);
      wake();
    });
  }
  // Resolves once the notification has come `times` times in all.
  const waitFor = (name, gid, times = 1) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name} for ${gid}; got ${events}`)),
                             NotificationTimeoutMs);
    const check = () => {
      if (events.filter((e) => e === `${name} ${gid}`).length >= times) {
        clearTimeout(timer);
        resolve();
      }
    };
    const previous = wake;
    wake = () => { previous(); check(); };
    check();
  });

  await ws.open();
  const intruder = new Aria2({ host: "127.0.0.1", port: Number(port), secret: "guess" });
  await assert.rejects(intruder.call("getVersion"), /Unauthorized/);
  assert.ok((await http.call("getVersion")).version);
  assert.ok((await ws.listNotifications()).includes("onDownloadComplete"));
  assert.ok((await http.listMethods()).includes("addUri"));

  // A small file, added over the WebSocket: it completes and says so.
  const small = await ws.call("addUri", [smallUrl], { out: "small.bin" });
  assert.match(small, /^[0-9a-f]{16}$/);
  await waitFor("onDownloadComplete", small);
  assert.deepEqual(await http.call("tellStatus", small, ["status", "totalLength", "completedLength"]),
                   { status: "complete", totalLength: "20000", completedLength: "20000" });

  // A slow file, added over HTTP: paused, its options read and changed, resumed, removed.
  const slow = await http.call("addUri", [slowUrl], { out: "slow.bin", split: "2" });
  await waitFor("onDownloadStart", slow);
  assert.deepEqual((await http.call("tellActive", ["gid"])).map((s) => s.gid), [slow]);
  assert.equal(await http.call("pause", slow), slow);
  await waitFor("onDownloadPause", slow);
  assert.equal((await ws.call("tellStatus", slow, ["status"])).status, "paused");
  assert.deepEqual((await ws.call("tellWaiting", 0, 10, ["gid"])).map((s) => s.gid), [slow]);
  const options = await http.call("getOption", slow);
  assert.equal(options.out, "slow.bin");
  assert.equal(options.split, "2");
  assert.equal(await http.call("changeOption", slow, { split: "3" }), "OK");
  assert.equal((await http.call("getOption", slow)).split, "3");
  assert.equal(await http.call("changeGlobalOption", { "max-concurrent-downloads": "4" }), "OK");
  assert.equal((await http.call("getGlobalOption"))["max-concurrent-downloads"], "4");
  assert.equal(await http.call("unpause", slow), slow);

  const [[stat], [stopped], [files]] = await http.multicall([
    ["getGlobalStat"], ["tellStopped", 0, 10, ["gid", "status"]], ["getFiles", small]]);
  assert.equal(stat.numStopped, "1");
  assert.deepEqual(stopped, [{ gid: small, status: "complete" }]);
  assert.match(files[0].path, /small\.bin$/);

  await waitFor("onDownloadStart", slow, 2);
  assert.equal(await ws.call("remove", slow), slow);
  await waitFor("onDownloadStop", slow);
  assert.equal((await http.call("tellStatus", slow, ["status"])).status, "removed");
  await assert.rejects(http.call("addUri", [smallUrl], { dir: "/etc" }), /outside/);
  assert.equal(await http.call("saveSession"), "OK");
  assert.equal(await http.call("shutdown"), "OK");
  await ws.close();
}

main().then(
  () => console.log("client: every check passed"),
  (error) => {
    console.error("client:", error);
    process.exit(1);
  });
