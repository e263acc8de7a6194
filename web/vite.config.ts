import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The dev server sends /api/ (WebSocket included) to a running server, as nginx does.
const api = process.env.VESPERINE_API ?? 'http://127.0.0.1:5678';

export default defineConfig({
  plugins: [vue()],
  server: {
    proxy: {
      '/api/': { target: api, changeOrigin: false, ws: true, xfwd: true },
    },
  },
  build: { target: 'es2022', chunkSizeWarningLimit: 800 },
  test: { environment: 'jsdom', include: ['tests/**/*.test.ts'] },
});
