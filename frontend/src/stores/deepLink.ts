// Deep links for the page: subscribe first, then drain what the program
// buffered before the page ran, so no link is lost or seen twice.
import { defineStore } from 'pinia';
import { call, on, ready } from '../bridge';

export interface Link {
  kind: string;
  value: string;
}

function isLink(v: unknown): v is Link {
  const l = v as Link;
  return !!l && typeof l.kind === 'string' && typeof l.value === 'string' && l.kind !== '' && l.value !== '';
}

export const useDeepLinkStore = defineStore('deepLink', {
  state: () => ({ queue: [] as Link[], started: false }),
  actions: {
    enqueue(l: unknown) {
      if (!isLink(l)) return;
      if (this.queue.some((q) => q.kind === l.kind && q.value === l.value)) return;
      this.queue.push({ kind: l.kind, value: l.value });
    },
    async start() {
      if (this.started) return;
      this.started = true;
      on('deep-link', (l) => this.enqueue(l));
      await ready();
      let pending: unknown = [];
      try {
        pending = await call('ConsumePendingDeepLinks');
      } catch {
        pending = [];
      }
      if (Array.isArray(pending)) pending.forEach((l) => this.enqueue(l));
    },
  },
});
