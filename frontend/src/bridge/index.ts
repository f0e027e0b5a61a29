// The page's one way to the program. Which transport carries it (the
// window's message handler or loopback HTTP) is decided once, here.
import { HttpTransport, takeToken } from './http';
import type { EventCallback, Transport } from './types';
import { WebKitTransport, findMessageHandler } from './webkit';

let transport: Transport | undefined;

export function pickTransport(w: Window & { __orvoBridge?: unknown }): Transport {
  const handler = findMessageHandler(w);
  if (handler) {
    const t = new WebKitTransport(handler, w as never);
    t.mirrorConsole(w.console);
    w.addEventListener('error', (e) => console.error(`uncaught: ${e.message}`));
    return t;
  }
  return new HttpTransport(takeToken(w.location, w.sessionStorage, w.history));
}

function current(): Transport {
  transport ??= pickTransport(window);
  return transport;
}

// Replaces the transport (tests).
export function setTransport(t: Transport | undefined): void {
  transport = t;
}

export function call<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
  return current().call(name, args) as Promise<T>;
}

export function on(event: string, cb: EventCallback): () => void {
  return current().on(event, cb);
}

export function startWindowDrag(): void {
  current().startDrag();
}

export function ready(): Promise<void> {
  return current().ready();
}
