// Makes the images that the server's texts and the default roles name: a symmetric
// pattern drawn from the name's hash on a colour of its own, in a circle. Nothing is
// copied; run again to get the same files.
//   node scripts/make-images.mjs [OUT_DIR]   (default public/images)
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { deflateSync } from 'node:zlib';
import jpeg from 'jpeg-js';

const out = process.argv[2] ?? new URL('../public/images', import.meta.url).pathname;
const DEFAULT_SIZE = 96;

const ROLES = [
  'programmer', 'teacher', 'artist', 'psychiatrist', 'satirist', 'seller', 'english_trainer',
  'translator', 'red_book', 'dou_yin', 'weekly_report', 'girl_friend', 'good_comment',
  'tech_founder', 'visionary', 'ancient_sage',
];

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

// RGBA pixels of one picture for a name.
function draw(name, SIZE = DEFAULT_SIZE) {
  const hash = createHash('sha256').update(name).digest();
  const bg = hsl((hash[0] * 360) / 256, 0.55, 0.45);
  const fg = [255, 255, 255];
  const cells = 5;
  const cell = Math.floor((SIZE * 0.6) / cells);
  const origin = Math.floor((SIZE - cell * cells) / 2);
  const on = (x, y) => (hash[1 + y * 3 + Math.min(x, cells - 1 - x)] & 1) === 1;
  const px = Buffer.alloc(SIZE * SIZE * 4);
  const r = SIZE / 2;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const i = (y * SIZE + x) * 4;
      const inside = (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 <= r * r;
      const cx = Math.floor((x - origin) / cell);
      const cy = Math.floor((y - origin) / cell);
      const mark = cx >= 0 && cy >= 0 && cx < cells && cy < cells && on(cx, cy);
      const c = inside ? (mark ? fg : bg) : [255, 255, 255];
      px[i] = c[0];
      px[i + 1] = c[1];
      px[i + 2] = c[2];
      px[i + 3] = inside ? 255 : 0;
    }
  }
  return px;
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(px, SIZE = DEFAULT_SIZE) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((SIZE * 4 + 1) * SIZE);
  for (let y = 0; y < SIZE; y++) px.copy(raw, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

function write(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

write(join(out, 'avatar/user.png'), png(draw('user')));
write(join(out, 'avatar/gpt.png'), png(draw('gpt')));
write(join(out, 'wx.png'), png(draw('wx')));
for (const role of ROLES) {
  write(join(out, `avatar/${role}.jpg`), jpeg.encode({ data: draw(role), width: DEFAULT_SIZE, height: DEFAULT_SIZE }, 85).data);
}
// The home-screen icons of the web app manifest.
for (const size of [192, 512]) write(join(out, `icon-${size}.png`), png(draw('gpt', size), size));
console.log(`images: ${ROLES.length + 5} files in ${out}`);
