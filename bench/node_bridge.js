// The bridge a user could run instead of ours: UDP on 127.0.0.1 to a WebSocket relay and back,
// one datagram per binary message, written the usual way with the `ws` package.
//   node node_bridge.js ws://127.0.0.1:PORT/
// Prints "udp {port}" once the WebSocket is open; ends when its standard input closes.
'use strict';
const dgram = require('dgram');
const WebSocket = require('ws');

const ws = new WebSocket(process.argv[2]);
const udp = dgram.createSocket('udp4');
let peer = null;

udp.on('message', (message, sender) => {
  peer = sender;
  if (ws.readyState === WebSocket.OPEN) {
    ws.send(message, { binary: true });
  }
});
ws.on('message', (data, isBinary) => {
  if (isBinary && peer) {
    udp.send(data, peer.port, peer.address);
  }
});
ws.on('open', () => {
  udp.bind(0, '127.0.0.1', () => {
    process.stdout.write(`udp ${udp.address().port}\n`);
  });
});
ws.on('error', (error) => {
  process.stderr.write(`ws error: ${error.message}\n`);
  process.exit(1);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
