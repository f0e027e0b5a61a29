// The headless transport: POST /api/call and a GET /api/events stream, both
// with the launch token as a bearer credential. EventSource cannot send
// headers, so the stream is read through fetch.
import { EventStreamParser } from './sse';
import { Listeners, type EventCallback, type Transport } from './types';

export const TOKEN_KEY = 'orvo.token';
const RECONNECT_MS = 1000;

// Reads the token from the address once, keeps it in session storage and
// removes it from the address bar.
export function takeToken(loc: Location, storage: Storage, history: History): string {
  const url = new URL(loc.href);
  const fromQuery = url.searchParams.get('token');
  if (fromQuery) {
    storage.setItem(TOKEN_KEY, fromQuery);
    url.searchParams.delete('token');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  }
  return storage.getItem(TOKEN_KEY) ?? '';
}

export class HttpTransport implements Transport {
  private listeners = new Listeners();
  private streaming = false;
  private connected!: () => void;
  private connectedOnce = new Promise<void>((r) => (this.connected = r));

  constructor(
    private token: string,
    private fetchFn: typeof fetch = (...a) => fetch(...a),
    private base = '',
  ) {}

  async call(name: string, args: unknown[]): Promise<unknown> {
    const res = await this.fetchFn(`${this.base}/api/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.token}` },
      body: JSON.stringify({ method: name, args }),
    });
    const text = await res.text();
    let body: unknown = null;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      throw new Error(`${name}: malformed answer (${res.status})`);
    }
    if (res.ok) return body;
    const msg = (body as { error?: unknown } | null)?.error;
    throw new Error(typeof msg === 'string' ? msg : `${name}: failed (${res.status})`);
  }

  on(event: string, cb: EventCallback): () => void {
    const off = this.listeners.add(event, cb);
    if (!this.streaming) {
      this.streaming = true;
      void this.stream();
    }
    return off;
  }

  ready(): Promise<void> {
    if (!this.streaming) {
      this.streaming = true;
      void this.stream();
    }
    return this.connectedOnce;
  }

  startDrag(): void {}

  private async stream(): Promise<void> {
    for (;;) {
      try {
        const res = await this.fetchFn(`${this.base}/api/events`, {
          headers: { Authorization: `Bearer ${this.token}`, Accept: 'text/event-stream' },
        });
        if (res.status === 401) {
          console.error('orvo: event stream refused the token');
          return;
        }
        if (res.ok && res.body) {
          // The server subscribes this stream before it answers.
          this.connected();
          const parser = new EventStreamParser((e) => this.listeners.dispatch(e.event, e.data));
          const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            parser.push(value);
          }
        }
      } catch (err) {
        console.warn('orvo: event stream interrupted', err);
      }
      await new Promise((r) => setTimeout(r, RECONNECT_MS));
    }
  }
}
