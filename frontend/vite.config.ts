import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import vuetify from 'vite-plugin-vuetify';
import { woff2Only } from './build/woff2-only.ts';

export default defineConfig({
  // Relative URLs: the page is served from orvo:// in the window and from
  // loopback HTTP in headless mode.
  base: './',
  plugins: [woff2Only(), vue(), vuetify({ autoImport: true })],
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
