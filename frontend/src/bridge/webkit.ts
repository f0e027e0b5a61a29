// The window transport: calls go to the "orvo" script message handler;
// the program answers and emits by calling window.__orvoBridge.
import { Listeners, type EventCallback, type Transport } from './types';

interface MessageHandler {
  postMessage(message: string): void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(err: Error): void;
}

export interface NativeHooks {
  resolve(id: number, ok: boolean, value: unknown): void;
  emit(name: string, payload: unknown): void;
}

export function findMessageHandler(w: unknown): MessageHandler | undefined {
  const handler = (w as { webkit?: { messageHandlers?: { orvo?: MessageHandler } } })?.webkit?.messageHandlers?.orvo;
  return handler && typeof handler.postMessage === 'function' ? handler : undefined;
}

export class WebKitTransport implements Transport {
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private listeners = new Listeners();

  constructor(
    private handler: MessageHandler,
    target: { __orvoBridge?: NativeHooks },
  ) {
    target.__orvoBridge = {
      resolve: (id, ok, value) => this.resolve(id, ok, value),
      emit: (name, payload) => this.listeners.dispatch(name, payload),
    };
  }

  // Copies the page's console to the program (the window has no developer
  // tools; the program prints it only when asked to).
  mirrorConsole(c: Console): void {
    for (const level of ['log', 'info', 'warn', 'error'] as const) {
      const original = c[level].bind(c);
      c[level] = (...args: unknown[]) => {
        original(...args);
        const text = args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : safeJSON(a))).join(' ');
        try {
          this.handler.postMessage(JSON.stringify({ kind: 'console', level, text }));
        } catch {
          // the program is gone; nothing to report to
        }
      };
    }
  }

  call(name: string, args: unknown[]): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.handler.postMessage(JSON.stringify({ kind: 'call', id, method: name, args }));
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err : new Error(String(err)));
      }
    });
  }

  on(event: string, cb: EventCallback): () => void {
    return this.listeners.add(event, cb);
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  startDrag(): void {
    this.handler.postMessage(JSON.stringify({ kind: 'drag' }));
  }

  private resolve(id: number, ok: boolean, value: unknown): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(new Error(typeof value === 'string' ? value : 'call failed'));
  }
}

function safeJSON(v: unknown): string {
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}
