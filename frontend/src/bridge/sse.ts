// Incremental parser of a text/event-stream: feed it chunks as they arrive,
// it reports each complete event (name and decoded JSON data).
export interface StreamEvent {
  event: string;
  data: unknown;
}

export class EventStreamParser {
  private buffer = '';
  private event = '';
  private data: string[] = [];

  constructor(private onEvent: (e: StreamEvent) => void) {}

  push(chunk: string): void {
    this.buffer += chunk;
    let nl: number;
    while ((nl = this.buffer.search(/\r\n|\r|\n/)) >= 0) {
      const line = this.buffer.slice(0, nl);
      const sep = this.buffer.startsWith('\r\n', nl) ? 2 : 1;
      this.buffer = this.buffer.slice(nl + sep);
      this.line(line);
    }
  }

  private line(line: string): void {
    if (line === '') {
      this.dispatch();
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.event = value;
    else if (field === 'data') this.data.push(value);
  }

  private dispatch(): void {
    const name = this.event || 'message';
    const text = this.data.join('\n');
    this.event = '';
    this.data = [];
    if (text === '') return;
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      return;
    }
    this.onEvent({ event: name, data });
  }
}
