import { describe, expect, it } from 'vitest';
import { keepWoff2Only } from './woff2-only';

describe('keepWoff2Only', () => {
  it('keeps the woff2 source of the icon font and drops the other formats', () => {
    const css = `@font-face {
  font-family: "Material Design Icons";
  src: url("../fonts/x.eot?v=1");
  src: url("../fonts/x.eot?#iefix&v=1") format("embedded-opentype"), url("../fonts/x.woff2?v=1") format("woff2"), url("../fonts/x.woff?v=1") format("woff");
  font-weight: normal;
}
.mdi:before { font: normal normal normal 24px/1 "Material Design Icons"; }`;
    const out = keepWoff2Only(css);
    expect(out).toContain('src: url("../fonts/x.woff2?v=1") format("woff2");');
    expect(out).not.toMatch(/\.eot|\.woff\?|truetype/);
    expect(out).toContain('.mdi:before');
  });

  it('rewrites text font faces and leaves rules without woff2 untouched elsewhere', () => {
    const css = `@font-face { font-family: 'M'; src: url(./files/m.woff2) format('woff2'), url(./files/m.woff) format('woff'); }
body { background: url(a.png); }`;
    const out = keepWoff2Only(css);
    expect(out).toContain("src: url(./files/m.woff2) format('woff2');");
    expect(out).not.toContain('m.woff)');
    expect(out).toContain('background: url(a.png)');
  });
});
