// The Telegram stand-in checked by an MTProto client library that is not ours (mtcute, the
// same layer), so that our client and our stand-in cannot agree on a mistake that Telegram
// would not accept. The program runs on loopback with a scenario written here; the library
// is told its RSA key and its DC addresses, and goes through what the application does.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { TelegramClient } from '@mtcute/node';
import { MemoryStorage } from '@mtcute/core';
import { addPublicKey } from '@mtcute/core/utils.js';
import { StandIn, publicKey } from './standin.mjs';

const ME = '+905550000001'; // lives on DC 2, signs in with a code
const DENIZ = '+905550000004'; // lives on DC 4 behind a cloud password
const PASSWORD = 'hunter2';
const FRIENDS = 120; // users who wrote to ME once: more dialogs than one page holds
const ARCHIVED = 3; // of them, in ME's archive
const GREETINGS = 250; // Bob's messages to ME: several pages of history
const FAR_FILE = randomBytes(300 * 1024 + 123); // a document kept on DC 4

const friends = Array.from({ length: FRIENDS }, (_, i) => `friend${i}`);

// Messages without a date follow each other a minute apart, in this order.
function scenario() {
  return {
    host: '127.0.0.1',
    dcs: [{ id: 1 }, { id: 2 }, { id: 4 }],
    world: {
      default_dc: 2,
      accounts: [
        { key: 'me', phone: ME, first_name: 'Ayşe', dc: 2 },
        { key: 'deniz', phone: DENIZ, first_name: 'Deniz', password: PASSWORD, hint: 'kedi', dc: 4 },
      ],
      users: [{ key: 'bob', first_name: 'Bob' }, ...friends.map((key) => ({ key, first_name: key }))],
      dialogs: friends.slice(0, ARCHIVED).map((peer) => ({ account: 'me', peer, folder: 1 })),
      messages: [
        ...friends.map((from) => ({ from, to: 'me', text: `Selam, ben ${from}` })),
        { from: 'me', to: 'deniz', text: 'Nasılsın?' },
        { from: 'bob', to: 'me', text: 'Merhaba {n}', repeat: GREETINGS },
        {
          from: 'bob',
          to: 'me',
          text: 'Belge',
          media: { type: 'document', file: 'far.bin', name: 'far.bin', dc: 4 },
        },
      ],
    },
  };
}

// Each step gives up after half a minute instead of hanging when the two sides disagree.
const STEP = { timeout: 30_000 };

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

let folder;
let standIn;
const clients = [];

// A client of the library that knows the stand-in's key and starts on its DC 2.
function client() {
  const dc2 = standIn.dc(2);
  const tg = new TelegramClient({
    apiId: 12345,
    apiHash: '0123456789abcdef0123456789abcdef',
    storage: new MemoryStorage(),
    defaultDcs: { main: dc2, media: dc2 },
    logLevel: Number(process.env.QM_MTCUTE_LOG_LEVEL ?? 1),
  });
  clients.push(tg);
  return tg;
}

// The peer of the dialog named `name` in the client's main list.
async function findPeer(tg, name) {
  for await (const dialog of tg.iterDialogs()) {
    if (dialog.peer.displayName === name) return dialog.peer;
  }
  throw new Error(`no dialog named ${name}`);
}

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'qm-conformance-'));
  writeFileSync(path.join(folder, 'far.bin'), FAR_FILE);
  writeFileSync(path.join(folder, 'scenario.json'), JSON.stringify(scenario()));
  // The library keeps the keys it trusts in one table for the process; parsing one needs
  // only SHA-1 for its fingerprint.
  addPublicKey({ sha1: (data) => createHash('sha1').update(data).digest() }, publicKey());
  standIn = await StandIn.start(path.join(folder, 'scenario.json'), 3);
}, STEP);

after(async () => {
  for (const tg of clients) await tg.destroy().catch(() => {});
  await standIn?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

let me; // ME's client
let deniz; // DENIZ's client

test('handshake and the config list the loopback DCs', STEP, async () => {
  me = client();
  const config = await me.call({ _: 'help.getConfig' });
  assert.equal(config.thisDc, 2);
  const listed = new Map(config.dcOptions.map((dc) => [dc.id, `${dc.ipAddress}:${dc.port}`]));
  for (const id of [1, 2, 4]) {
    const dc = standIn.dc(id);
    assert.equal(listed.get(id), `${dc.ipAddress}:${dc.port}`);
  }
});

test('login by code', STEP, async () => {
  const user = await me.start({ phone: ME, code: () => standIn.code(ME), codeSentCallback: () => {} });
  assert.equal(user.firstName, 'Ayşe');
  assert.equal(await me.getPrimaryDcId(), 2);
});

test('login by cloud password after PHONE_MIGRATE to DC 4', STEP, async () => {
  deniz = client();
  const refused = [];
  const user = await deniz.start({
    phone: DENIZ,
    code: () => standIn.code(DENIZ),
    codeSentCallback: () => {},
    // A wrong password first: the stand-in must refuse the library's SRP proof of it.
    password: () => (refused.length === 0 ? 'kedi123' : PASSWORD),
    invalidCodeCallback: (kind) => refused.push(kind),
  });
  assert.deepEqual(refused, ['password']);
  assert.equal(user.firstName, 'Deniz');
  assert.equal(await deniz.getPrimaryDcId(), 4);
});

test('dialogs over several pages, main list and archive', STEP, async () => {
  const main = [];
  for await (const dialog of me.iterDialogs({ chunkSize: 50 })) main.push(dialog.peer.displayName);
  const archived = [];
  for await (const dialog of me.iterDialogs({ archived: 'only', chunkSize: 50 })) {
    archived.push(dialog.peer.displayName);
  }
  // Newest first: Bob wrote last, before him ME wrote to Deniz, before that the friends.
  assert.deepEqual(main, ['Bob', 'Deniz', ...friends.slice(ARCHIVED).reverse()]);
  assert.deepEqual(archived, friends.slice(0, ARCHIVED).reverse());
});

test('history over several pages', STEP, async () => {
  const bob = await findPeer(me, 'Bob');
  const texts = [];
  for await (const message of me.iterHistory(bob, { chunkSize: 100 })) texts.push(message.text);
  const greetings = Array.from({ length: GREETINGS }, (_, i) => `Merhaba ${GREETINGS - i}`);
  assert.deepEqual(texts, ['Belge', ...greetings]);
});

test('download from another DC', STEP, async () => {
  const [newest] = await me.getHistory(await findPeer(me, 'Bob'), { limit: 1 });
  assert.equal(newest.media?.type, 'document');
  assert.equal(newest.media.dcId, 4);
  assert.equal(sha(await me.downloadAsBuffer(newest.media)), sha(FAR_FILE));
});

test('small upload in parts, sent and read back', STEP, async () => {
  const file = randomBytes(1536 * 1024 + 7);
  const sent = await me.sendMedia(await findPeer(me, 'Bob'), {
    type: 'document',
    file,
    fileName: 'small.bin',
  });
  assert.equal(sent.media?.type, 'document');
  assert.equal(sent.media.fileSize, file.length);
  assert.equal(sha(await me.downloadAsBuffer(sent.media)), sha(file));
});

test('big upload (more than 10 MB) in big parts, sent and read back', STEP, async () => {
  const file = randomBytes(11 * 1024 * 1024 + 5);
  const uploaded = await me.uploadFile({ file, fileName: 'big.bin', fileSize: file.length });
  assert.equal(uploaded.inputFile._, 'inputFileBig');
  const sent = await me.sendMedia(await findPeer(me, 'Bob'), {
    type: 'document',
    file: uploaded,
    fileName: 'big.bin',
  });
  assert.equal(sent.media?.type, 'document');
  assert.equal(sent.media.fileSize, file.length);
  assert.equal(sha(await me.downloadAsBuffer(sent.media)), sha(file));
});

test('a message from another account arrives as a pushed update', STEP, async () => {
  const text = 'Seni görmek güzel';
  const arrived = new Promise((resolve) => {
    me.onNewMessage.add((message) => {
      if (message.text === text) resolve(message);
    });
  });
  await deniz.sendText(await findPeer(deniz, 'Ayşe'), text);
  const message = await arrived;
  assert.equal(message.sender.displayName, 'Deniz');
  assert.equal(message.isOutgoing, false);
});
