// What leaves the desktop for the hub keeps no secret; ordinary lines stay.
import { describe, expect, it } from 'vitest';
import { HUB_SECRET_MARK, redactForHub } from './hubRedact';

const M = HUB_SECRET_MARK;
const GITHUB = `ghp_${'a1B2'.repeat(9)}`;
const OPENAI = `sk-${'x7Y9'.repeat(6)}`;

describe('redactForHub', () => {
  it.each([
    ['a PHP define', "define('DB_PASSWORD', 'geheim');", M],
    ['a define with double quotes and blanks', 'define ( "AUTH_KEY" , "phrase" );', M],
    ['an env line', 'API_KEY=abc123', M],
    ['an exported env line', 'export SECRET_KEY="abc"', M],
    ['a YAML member, indented', '  db_passwd: hunter2', `  ${M}`],
    ['a YAML list item', '- token: abc', M],
    ['a JSON member', '  "apiKey": "abc",', `  ${M}`],
    ['a JSON one-liner', '{"user": "a", "Password": "b"}', M],
    ['a PHP array entry', "    'client_secret' => 'abc',", `    ${M}`],
    ['a PHP property', '$this->db_password = "x";', M],
    ['a JS constant', 'const githubToken = "abc";', M],
    ['a dotted name', 'config.accessToken = load();', M],
    ['a name ending in key, any case', 'STRIPE_PUBLISHABLE_KEY: pk_live', M],
    ['keywords stay', '  "keywords": ["shop", "laden"],', '  "keywords": ["shop", "laden"],'],
    ['a key name not at the end stays', 'KEYBOARD_LAYOUT=de', 'KEYBOARD_LAYOUT=de'],
    ['a comparison is no assignment', 'secretCount == 0 && go()', 'secretCount == 0 && go()'],
    ['a secret word inside a value stays', '"description": "Gib dein password: ein"', '"description": "Gib dein password: ein"'],
    ['a GitHub token in prose', `Nimm ${GITHUB} dafuer`, `Nimm ${M} dafuer`],
    ['an OpenAI key in prose', `Der Schluessel ${OPENAI} gilt`, `Der Schluessel ${M} gilt`],
    ['the password of an address', 'siehe https://bob:hunter2@example.com/x', 'siehe https://bob:***REDACTED***@example.com/x'],
    ['a bearer header', 'Authorization: Bearer abc.def', 'Authorization: Bearer ***REDACTED***'],
  ])('%s', (_case, text, expected) => {
    expect(redactForHub(text)).toBe(expected);
  });

  it('replaces only the lines that hold a secret and keeps the others in place', () => {
    const text = ['<?php', "define('DB_NAME', 'shop');", "define('DB_PASSWORD', 'geheim');", "$table_prefix = 'wp_';", ''].join('\n');
    expect(redactForHub(text)).toBe(['<?php', "define('DB_NAME', 'shop');", M, "$table_prefix = 'wp_';", ''].join('\n'));
  });
});
