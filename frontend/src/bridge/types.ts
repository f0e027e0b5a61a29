export type EventCallback = (...payload: unknown[]) => void;

// One way of reaching the program: the window's message handler or the
// headless server's HTTP API.
export interface Transport {
  call(name: string, args: unknown[]): Promise<unknown>;
  // Returns a function that ends the subscription.
  on(event: string, cb: EventCallback): () => void;
  // Resolves once events emitted from now on reach the subscribers.
  ready(): Promise<void>;
  // Starts moving the frameless window (no-op without a window).
  startDrag(): void;
}

// Fans events out to local subscribers.
export class Listeners {
  private byEvent = new Map<string, Set<EventCallback>>();

  add(event: string, cb: EventCallback): () => void {
    let set = this.byEvent.get(event);
    if (!set) {
      set = new Set();
      this.byEvent.set(event, set);
    }
    set.add(cb);
    return () => {
      set!.delete(cb);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const values = Array.isArray(payload) ? payload : [payload];
    for (const cb of [...(this.byEvent.get(event) ?? [])]) {
      try {
        cb(...values);
      } catch (err) {
        console.error(`orvo: listener for ${event} failed`, err);
      }
    }
  }

  get size(): number {
    let n = 0;
    for (const s of this.byEvent.values()) n += s.size;
    return n;
  }
}
