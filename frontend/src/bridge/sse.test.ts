import { describe, expect, it } from 'vitest';
import { EventStreamParser, type StreamEvent } from './sse';

function parse(chunks: string[]): StreamEvent[] {
  const got: StreamEvent[] = [];
  const p = new EventStreamParser((e) => got.push(e));
  chunks.forEach((c) => p.push(c));
  return got;
}

describe('EventStreamParser', () => {
  it('reports whole events however the stream is split', () => {
    const stream = ': connected\n\nevent: deep-link\ndata: [{"kind":"add","value":"acme"}]\n\nevent: session-expired\ndata: []\n\n';
    const whole = parse([stream]);
    const bytewise = parse(stream.split(''));
    expect(whole).toEqual([
      { event: 'deep-link', data: [{ kind: 'add', value: 'acme' }] },
      { event: 'session-expired', data: [] },
    ]);
    expect(bytewise).toEqual(whole);
  });

  it('accepts CRLF line ends and skips comments and undecodable data', () => {
    const got = parse([': keep-alive\r\n\r\nevent: a\r\ndata: not json\r\n\r\nevent: b\r\ndata: [1]\r\n\r\n']);
    expect(got).toEqual([{ event: 'b', data: [1] }]);
  });

  it('holds an event back until its blank line arrives', () => {
    const got: StreamEvent[] = [];
    const p = new EventStreamParser((e) => got.push(e));
    p.push('event: x\ndata: [1]\n');
    expect(got).toHaveLength(0);
    p.push('\n');
    expect(got).toEqual([{ event: 'x', data: [1] }]);
  });
});
