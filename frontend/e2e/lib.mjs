// Shared by the end-to-end checks: starting orvo, waiting for output lines,
// and a small pass/fail ledger the suite scripts count.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Starts a process; `lines` collects its stdout and stderr line by line.
export function start(bin, args, env) {
  const child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const state = { child, lines: [], waiters: [], exit: null };
  const feed = (stream) => {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      let nl;
      while ((nl = rest.indexOf('\n')) >= 0) {
        const line = rest.slice(0, nl);
        rest = rest.slice(nl + 1);
        state.lines.push(line);
        state.waiters = state.waiters.filter((w) => !w(line));
      }
    });
  };
  feed(child.stdout);
  feed(child.stderr);
  state.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((state.exit = { code, signal }))));
  return state;
}

// Resolves with the first line (already seen or coming) matching re.
export function waitLine(state, re, ms) {
  const seen = state.lines.find((l) => re.test(l));
  if (seen) return Promise.resolve(seen);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line matching ${re} within ${ms} ms; output:\n${state.lines.join('\n')}`)), ms);
    state.waiters.push((line) => {
      if (!re.test(line)) return false;
      clearTimeout(timer);
      resolve(line);
      return true;
    });
  });
}

export function waitExit(state, ms) {
  return Promise.race([
    state.exited,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`no exit within ${ms} ms`)), ms)),
  ]);
}

export class Ledger {
  passed = 0;
  failed = 0;
  async check(name, fn) {
    try {
      await fn();
      this.passed++;
      console.log(`PASS ${name}`);
    } catch (err) {
      this.failed++;
      console.log(`FAIL ${name}: ${err?.stack ?? err}`);
    }
  }
  report() {
    console.log(`RESULT ${this.passed} ${this.failed}`);
  }
}

export function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}
