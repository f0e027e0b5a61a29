import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import vuetify from 'vite-plugin-vuetify';
import { woff2Only } from './build/woff2-only.ts';

// The page only loads its own files: the "crossorigin" marks Vite adds make
// WebKit fetch style sheets from the orvo:// scheme in CORS mode, which
// custom schemes do not answer.
function sameOriginAssets() {
  return {
    name: 'orvo-same-origin-assets',
    transformIndexHtml: (html: string) => html.replace(/ crossorigin(="[^"]*")?/g, ''),
  };
}

export default defineConfig({
  // Relative URLs: the page is served from orvo:// in the window and from
  // loopback HTTP in headless mode.
  base: './',
  plugins: [woff2Only(), vue(), vuetify({ autoImport: true }), sameOriginAssets()],
  build: {
    // Fonts stay files (woff2 only); nothing is inlined as data URLs.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'build/**/*.test.ts'],
    server: { deps: { inline: ['vuetify'] } },
  },
});
