// The README's screenshot carries, in a PNG text chunk, a digest of what it
// was made from, so that a test can tell when the page has changed since.
const Keyword = 'modemlist-page';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

// The PNG with a text chunk naming `source`, right behind its header chunk.
export function withScreenshotSource(png, source) {
  const body = Buffer.concat([Buffer.from('tEXt'), Buffer.from(`${Keyword}\0${source}`, 'latin1')]);
  const chunk = Buffer.alloc(body.length + 8);
  chunk.writeUInt32BE(body.length - 4, 0);
  body.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(body), body.length + 4);
  const headerEnd = 8 + 8 + png.readUInt32BE(8) + 4;
  return Buffer.concat([png.subarray(0, headerEnd), chunk, png.subarray(headerEnd)]);
}

// The source the PNG names, or null.
export function screenshotSource(png) {
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.toString('latin1', at + 8, at + 8 + length);
    if (type === 'tEXt' && data.startsWith(`${Keyword}\0`)) {
      return data.slice(Keyword.length + 1);
    }
    at += length + 12;
  }
  return null;
}
