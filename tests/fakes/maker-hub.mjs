// The hub's REST routes of the maker fake (below /api/v1/hub): channels,
// messages, participants, agents and the commands per device, all in memory.
// maker.mjs hands every hub request that has no scripted answer to `respond`;
// authentication is checked there before.
//
// Ids are numbers (1, 2, ...) or texts ("<prefix>-1", ...), chosen by
// `idKind` ('number' by default, or 'text'); seeded records keep the ids given.
// The channel list is a plain array while `pageSize` is null, else pages of
// {count, next, previous, results} with `next` a full address below `nextBase`
// (the fake's own address unless set, so paging can lead to another server).
// Messages are kept oldest first and answered in `messageOrder` ('oldest-first'
// or 'newest-first'). Command PATCHes are recorded in `commandUpdates`,
// heartbeats and capability reports in `heartbeats` and `capabilities`.
//
// Control over HTTP (through maker.mjs): POST /__fake/hub/seed {channels?, messages?,
// participants?, agents?, commands?, idKind?, pageSize?, nextBase?, messageOrder?},
// POST /__fake/hub/message {channel_id, ...message}, GET /__fake/hub/state.

const HUB_PREFIX = '/api/v1/hub';

function json(status, body) {
  if (body === undefined) return { status, headers: {}, body: '' };
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: JSON.stringify(body) };
}

const key = (id) => String(id);

export function createHubState(baseUrl) {
  const hub = {
    idKind: 'number',
    pageSize: null,
    nextBase: null,
    messageOrder: 'oldest-first',
    channels: [],
    /** channel id as text → messages, oldest first */
    messages: new Map(),
    /** channel id as text → participants */
    participants: new Map(),
    agents: [],
    /** device → commands */
    commands: new Map(),
    commandUpdates: [],
    heartbeats: [],
    capabilities: [],
    counter: 0,
    stamp: Date.parse('2026-12-01T09:00:00.000Z'),

    newId(prefix) {
      hub.counter += 1;
      return hub.idKind === 'text' ? `${prefix}-${hub.counter}` : hub.counter;
    },

    nextStamp() {
      hub.stamp += 1000;
      return new Date(hub.stamp).toISOString();
    },

    reset() {
      hub.idKind = 'number';
      hub.pageSize = null;
      hub.nextBase = null;
      hub.messageOrder = 'oldest-first';
      hub.channels = [];
      hub.messages.clear();
      hub.participants.clear();
      hub.agents = [];
      hub.commands.clear();
      hub.commandUpdates.length = 0;
      hub.heartbeats.length = 0;
      hub.capabilities.length = 0;
      hub.counter = 0;
    },

    /** Replaces the parts given. */
    seed(s = {}) {
      for (const k of ['idKind', 'pageSize', 'nextBase', 'messageOrder']) if (s[k] !== undefined) hub[k] = s[k];
      if (s.channels) hub.channels = s.channels.map((c) => ({ ...c }));
      if (s.agents) hub.agents = s.agents.map((a) => ({ ...a }));
      if (s.messages) {
        hub.messages.clear();
        for (const [channel, list] of Object.entries(s.messages))
          for (const m of list) hub.addMessage(channel, m);
      }
      if (s.participants) {
        hub.participants.clear();
        for (const [channel, list] of Object.entries(s.participants)) hub.participants.set(key(channel), list.map((p) => ({ ...p })));
      }
      if (s.commands) {
        hub.commands.clear();
        for (const [device, list] of Object.entries(s.commands)) hub.commands.set(device, list.map((c) => ({ ...c })));
      }
    },

    channel(id) {
      return hub.channels.find((c) => key(c.id) === key(id));
    },

    /** Stores a message in a channel (someone else writing there); answers it. */
    addMessage(channelId, fields = {}) {
      const channel = hub.channel(channelId);
      const message = {
        id: fields.id ?? hub.newId('m'),
        channel_id: channel ? channel.id : channelId,
        content: '',
        message_type: 'text',
        sender_name: 'Jemand',
        sender_is_agent: false,
        source_device: 'mobile',
        created_at: hub.nextStamp(),
        ...fields,
      };
      const list = hub.messages.get(key(channelId)) ?? [];
      list.push(message);
      hub.messages.set(key(channelId), list);
      if (channel) channel.unread_count = (channel.unread_count ?? 0) + 1;
      return message;
    },

    /** A channel as listed: with its newest message. */
    listed(channel) {
      const list = hub.messages.get(key(channel.id)) ?? [];
      return list.length > 0 ? { ...channel, last_message: list[list.length - 1] } : { ...channel };
    },

    snapshot() {
      return {
        channels: hub.channels.map((c) => hub.listed(c)),
        messages: Object.fromEntries(hub.messages),
        participants: Object.fromEntries(hub.participants),
        agents: hub.agents,
        commands: Object.fromEntries(hub.commands),
        commandUpdates: hub.commandUpdates,
        heartbeats: hub.heartbeats,
        capabilities: hub.capabilities,
      };
    },

    /** Answers a hub request; null when the path is not the hub's. */
    respond(request, url) {
      if (!url.pathname.startsWith(HUB_PREFIX)) return null;
      const path = url.pathname.slice(HUB_PREFIX.length);
      const method = request.method;
      const body = request.body && typeof request.body === 'object' ? request.body : {};
      let m;

      if (path === '/channels/') {
        if (method === 'GET') return hub.channelPage(Number(url.searchParams.get('page') ?? '1'));
        if (method === 'POST') {
          if (typeof body.name !== 'string' || body.name === '') return json(400, { name: ['Dieses Feld ist erforderlich.'] });
          const channel = { id: hub.newId('c'), unread_count: 0, participant_count: 0, mode: 'direct', ...body };
          hub.channels.push(channel);
          return json(201, channel);
        }
      }
      if ((m = /^\/channels\/([^/]+)\/$/.exec(path))) {
        const channel = hub.channel(decodeURIComponent(m[1]));
        if (!channel) return json(404, { detail: 'Nicht gefunden.' });
        if (method === 'GET') return json(200, hub.listed(channel));
        if (method === 'PATCH') {
          Object.assign(channel, body, { id: channel.id });
          return json(200, hub.listed(channel));
        }
        if (method === 'DELETE') {
          hub.channels = hub.channels.filter((c) => c !== channel);
          return json(204);
        }
      }
      if ((m = /^\/channels\/([^/]+)\/(messages|read|participants|stop)\/$/.exec(path))) {
        const id = decodeURIComponent(m[1]);
        const channel = hub.channel(id);
        if (!channel) return json(404, { detail: 'Nicht gefunden.' });
        const part = m[2];
        if (part === 'messages' && method === 'GET') {
          const limit = Math.max(1, Number(url.searchParams.get('limit') ?? '50') || 50);
          const newest = (hub.messages.get(key(id)) ?? []).slice(-limit);
          return json(200, { results: hub.messageOrder === 'newest-first' ? [...newest].reverse() : newest });
        }
        if (part === 'messages' && method === 'POST') {
          if (typeof body.content !== 'string') return json(400, { content: ['Dieses Feld ist erforderlich.'] });
          return json(201, hub.addMessage(id, { sender_name: 'Desktop', ...body }));
        }
        if (part === 'read' && method === 'POST') {
          channel.unread_count = 0;
          return json(200, { status: 'ok' });
        }
        if (part === 'stop' && method === 'POST') return json(200, { status: 'stopped' });
        if (part === 'participants') {
          const list = hub.participants.get(key(id)) ?? [];
          if (method === 'GET') return json(200, list);
          if (typeof body.agent_id !== 'string' || body.agent_id === '') return json(400, { agent_id: ['Dieses Feld ist erforderlich.'] });
          if (method === 'POST') {
            const entry = {
              id: hub.newId('p'),
              participant_type: 'agent',
              is_agent: true,
              agent: { agent_id: body.agent_id },
              display_name: body.agent_id,
              name: body.agent_id,
              is_active: true,
              is_online: false,
              role: body.role,
            };
            hub.participants.set(key(id), [...list, entry]);
            return json(201, entry);
          }
          if (method === 'DELETE') {
            const kept = list.filter((p) => p.agent?.agent_id !== body.agent_id);
            if (kept.length === list.length) return json(404, { detail: 'Teilnehmer nicht gefunden.' });
            hub.participants.set(key(id), kept);
            return json(204);
          }
        }
      }
      if (path === '/agents/' && method === 'GET') return json(200, { count: hub.agents.length, results: hub.agents });
      if (path === '/agents/heartbeat/' && method === 'POST') {
        hub.heartbeats.push(body);
        return json(200, { status: 'ok' });
      }
      if (path === '/agents/capabilities/' && method === 'POST') {
        hub.capabilities.push(body);
        return json(200, { status: 'ok' });
      }
      if (path === '/commands/' && method === 'GET') return json(200, hub.commands.get(url.searchParams.get('device') ?? '') ?? []);
      if ((m = /^\/commands\/([^/]+)\/$/.exec(path)) && method === 'PATCH') {
        hub.commandUpdates.push({ id: decodeURIComponent(m[1]), body: request.body });
        return json(200, { status: 'ok' });
      }
      return json(404, { detail: 'Nicht gefunden.' });
    },

    channelPage(page) {
      const all = hub.channels.map((c) => hub.listed(c));
      if (hub.pageSize === null) return json(200, all);
      const from = (page - 1) * hub.pageSize;
      const results = all.slice(from, from + hub.pageSize);
      const more = from + hub.pageSize < all.length;
      const base = hub.nextBase ?? baseUrl();
      return json(200, {
        count: all.length,
        next: more ? `${base}${HUB_PREFIX}/channels/?page=${page + 1}` : null,
        previous: page > 1 ? `${base}${HUB_PREFIX}/channels/?page=${page - 1}` : null,
        results,
      });
    },

    /** The HTTP control routes below /__fake/hub/. */
    control(req, url, body) {
      if (url.pathname === '/__fake/hub/seed' && req.method === 'POST') {
        hub.seed(body);
        return { status: 200, body: hub.snapshot() };
      }
      if (url.pathname === '/__fake/hub/message' && req.method === 'POST') {
        const { channel_id: channelId, ...fields } = body;
        return { status: 200, body: hub.addMessage(channelId, fields) };
      }
      if (url.pathname === '/__fake/hub/state') return { status: 200, body: hub.snapshot() };
      return null;
    },
  };
  return hub;
}
