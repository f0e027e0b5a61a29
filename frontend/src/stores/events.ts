// Events received from the program, newest last (the placeholder screen
// lists them; the real stores subscribe to their own).
import { defineStore } from 'pinia';
import { on } from '../bridge';

export const PAGE_EVENTS = ['update-info', 'subscriptions-updated', 'session-expired', 'deep-link', 'vpn-diagnose-step'];
const MAX_KEPT = 50;

export interface ReceivedEvent {
  name: string;
  payload: unknown[];
}

export const useEventsStore = defineStore('events', {
  state: () => ({ received: [] as ReceivedEvent[], subscribed: false }),
  actions: {
    subscribe() {
      if (this.subscribed) return;
      this.subscribed = true;
      for (const name of PAGE_EVENTS) {
        on(name, (...payload) => {
          console.info(`orvo-page: event ${name} ${JSON.stringify(payload)}`);
          this.received.push({ name, payload });
          if (this.received.length > MAX_KEPT) this.received.shift();
        });
      }
    },
  },
});
