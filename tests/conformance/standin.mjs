// The Telegram stand-in as a child process: the program started on a scenario file with
// ephemeral loopback ports, its "dc <id> <host>:<port>" lines read as it prints them, and
// the login codes it sends ("code <phone> <code>") handed to whoever waits for them.

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The program of the build the checks run against.
export const program =
  process.env.QM_TG_TESTSERVER ?? path.join(root, 'build/tools/tg-testserver/tg-testserver');

// The PEM text of the RSA key the stand-in proves itself with.
export function publicKey() {
  return execFileSync(program, ['--public-key'], { encoding: 'utf8' });
}

export class StandIn {
  // Starts the program on a scenario file; resolves once it listens on all dcCount DCs.
  static start(scenarioPath, dcCount) {
    const child = spawn(program, ['--scenario', scenarioPath], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    return new StandIn(child).listening(dcCount);
  }

  constructor(child) {
    this.child = child;
    this.exited = false;
    this.dcs = new Map();
    this.codes = new Map();
    this.waiting = []; // (phone, code) => true once it took the code
    this.lines = createInterface({ input: child.stdout });
    child.once('exit', () => {
      this.exited = true;
    });
    this.lines.on('line', (line) => {
      const [kind, first, second] = line.split(' ');
      if (kind === 'dc') {
        const at = second.lastIndexOf(':');
        const id = Number(first);
        this.dcs.set(id, { id, ipAddress: second.slice(0, at), port: Number(second.slice(at + 1)) });
      } else if (kind === 'code') {
        this.codes.set(first, second);
        this.waiting = this.waiting.filter((take) => !take(first, second));
      }
    });
  }

  listening(dcCount) {
    return new Promise((resolve, reject) => {
      this.child.once('error', reject);
      this.child.once('exit', (code, signal) =>
        reject(new Error(`the stand-in stopped (${signal ?? code}) before it listened`)),
      );
      this.lines.on('line', () => {
        if (this.dcs.size === dcCount) resolve(this);
      });
    });
  }

  dc(id) {
    const dc = this.dcs.get(id);
    if (!dc) throw new Error(`the stand-in serves no DC ${id}`);
    return dc;
  }

  // The login code the stand-in sent to `phone`, once it has printed it.
  code(phone) {
    const digits = phone.replace(/\D/g, '');
    if (this.codes.has(digits)) return Promise.resolve(this.codes.get(digits));
    return new Promise((resolve) => {
      this.waiting.push((to, code) => to === digits && (resolve(code), true));
    });
  }

  async stop() {
    if (this.exited) return;
    const exit = once(this.child, 'exit');
    this.child.kill('SIGTERM');
    await exit;
  }
}
