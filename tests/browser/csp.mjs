// SPDX-License-Identifier: Apache-2.0
//
// The page's Content-Security-Policy allows its one inline style sheet and its
// one inline script by SHA-256 hash. These helpers compute the hashes from the
// page's own bytes and rewrite the policy meta element.
import { createHash } from 'node:crypto';

const META = /(<meta http-equiv="Content-Security-Policy" content=")([^"]*)(">)/g;

function only(html, pattern, what, group = 1) {
  const found = [...html.matchAll(pattern)];
  if (found.length !== 1) throw new Error(`page must hold exactly one ${what}, found ${found.length}`);
  return found[0][group];
}

function sha256(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// The hash sources the page needs: its <style> element and its plain <script>
// element (the committed-state block is data, never run, so it needs none).
export function expectedHashes(html) {
  return {
    'style-src': sha256(only(html, /<style>([\s\S]*?)<\/style>/g, '<style> element')),
    'script-src': sha256(only(html, /<script>([\s\S]*?)<\/script>/g, 'plain <script> element')),
  };
}

// The policy as the page states it, as a map from directive to its value.
export function currentPolicy(html) {
  const content = only(html, META, 'Content-Security-Policy meta element', 2);
  const directives = new Map();
  for (const part of content.split(';')) {
    const [name, ...values] = part.trim().split(/\s+/);
    if (name) directives.set(name, values.join(' '));
  }
  return directives;
}

// The page with the hash sources of its policy replaced by the right ones;
// every other directive is kept as it stands.
export function withUpdatedPolicy(html) {
  const hashes = expectedHashes(html);
  const policy = currentPolicy(html);
  for (const [name, value] of Object.entries(hashes)) policy.set(name, value);
  const content = [...policy].map(([name, value]) => (value ? `${name} ${value}` : name)).join('; ');
  return html.replace(META, (_, open, __, close) => open + content + close);
}
