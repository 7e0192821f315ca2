// The maker fake's task service: tasks, task lists and automations kept in
// memory, for requests that no script answers. Paths below /api/v1/:
//   tasks/                 GET list (a plain array), POST create (200 with the new task)
//   tasks/lists/           GET list, POST create {name, description}
//   tasks/<id>/            GET, PUT (merges the body), DELETE (204)
//   tasks/<id>/complete/   POST: status "done";  tasks/<id>/reject/: status "cancelled"
//   automations/           GET list, POST create
//   automations/<id>/      GET, PUT, DELETE (204)
//   automations/<id>/toggle/  POST: is_active flipped
//   automations/<id>/run/     POST: run_count + 1, a run recorded
//   automations/<id>/runs/    GET: the runs of that automation
// An id is one path segment, read percent-decoded; an unknown id answers 404.
// New ids are numbers counting up, or texts ("task-3", "automation-4") with
// idStyle "text". State is set with seed({tasks, automations, lists, idStyle})
// and read with snapshot(); reset() empties it.

const ROOT = '/api/v1/';

export function createTaskService() {
  const state = { tasks: [], lists: [], automations: [], runs: [], idStyle: 'number', nextId: 1 };

  function newId(kind) {
    const n = state.nextId++;
    return state.idStyle === 'text' ? `${kind}-${n}` : n;
  }

  const now = () => new Date().toISOString();
  const json = (status, body) => ({ status, body });
  const notFound = () => json(404, { detail: 'Nicht gefunden.' });
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function createTask(body) {
    const task = {
      id: newId('task'),
      title: '',
      description: '',
      status: 'todo',
      priority: 3,
      position: state.tasks.length,
      due_date: null,
      is_ai_executable: false,
      created_by: 'user',
      ...(isObject(body) ? body : {}),
      updated_at: now(),
    };
    state.tasks.push(task);
    return json(200, task);
  }

  function createAutomation(body) {
    const automation = { id: newId('automation'), name: '', description: '', is_active: true, run_count: 0, error_count: 0, next_run_at: null, ...(isObject(body) ? body : {}) };
    state.automations.push(automation);
    return json(200, automation);
  }

  /** One record's routes: GET, PUT, DELETE and the POST actions. */
  function onRecord(list, method, id, action, body, actions) {
    const index = list.findIndex((x) => String(x.id) === id);
    if (index < 0) return notFound();
    const record = list[index];
    if (action === '') {
      if (method === 'GET') return json(200, record);
      if (method === 'PUT' || method === 'PATCH') {
        if (!isObject(body)) return json(400, { detail: 'Ungueltiger Inhalt.' });
        list[index] = { ...record, ...body, id: record.id };
        if ('updated_at' in record) list[index].updated_at = now();
        return json(200, list[index]);
      }
      if (method === 'DELETE') {
        list.splice(index, 1);
        return json(204, undefined);
      }
      return json(405, { detail: 'Methode nicht erlaubt.' });
    }
    const act = actions[action];
    if (!act) return notFound();
    if (act.method !== method) return json(405, { detail: 'Methode nicht erlaubt.' });
    return act.run(record, index);
  }

  const taskActions = {
    complete: { method: 'POST', run: (t, i) => json(200, (state.tasks[i] = { ...t, status: 'done', updated_at: now() })) },
    reject: { method: 'POST', run: (t, i) => json(200, (state.tasks[i] = { ...t, status: 'cancelled', updated_at: now() })) },
  };
  const automationActions = {
    toggle: { method: 'POST', run: (a, i) => json(200, (state.automations[i] = { ...a, is_active: !a.is_active })) },
    run: {
      method: 'POST',
      run: (a, i) => {
        state.runs.push({ id: newId('run'), automation: a.id, status: 'success', started_at: now() });
        return json(200, (state.automations[i] = { ...a, run_count: (a.run_count ?? 0) + 1 }));
      },
    },
    runs: { method: 'GET', run: (a) => json(200, state.runs.filter((r) => r.automation === a.id)) },
  };

  /**
   * The answer {status, body} to a request of the task service, or null when
   * the path is not one of its paths.
   */
  function handle(method, pathname, body) {
    if (!pathname.startsWith(ROOT) || !pathname.endsWith('/')) return null;
    const parts = pathname.slice(ROOT.length, -1).split('/');
    const [family, rawId, action = '', ...rest] = parts;
    if (family !== 'tasks' && family !== 'automations') return null;
    if (rest.length > 0) return notFound();
    let id;
    try {
      id = rawId === undefined ? undefined : decodeURIComponent(rawId);
    } catch {
      return notFound();
    }
    if (family === 'tasks') {
      if (id === undefined) {
        if (method === 'GET') return json(200, state.tasks);
        if (method === 'POST') return createTask(body);
        return json(405, { detail: 'Methode nicht erlaubt.' });
      }
      if (id === 'lists' && action === '') {
        if (method === 'GET') return json(200, state.lists);
        if (method === 'POST') {
          const list = { id: newId('list'), name: body?.name ?? '', description: body?.description ?? '' };
          state.lists.push(list);
          return json(200, list);
        }
        return json(405, { detail: 'Methode nicht erlaubt.' });
      }
      return onRecord(state.tasks, method, id, action, body, taskActions);
    }
    if (id === undefined) {
      if (method === 'GET') return json(200, state.automations);
      if (method === 'POST') return createAutomation(body);
      return json(405, { detail: 'Methode nicht erlaubt.' });
    }
    return onRecord(state.automations, method, id, action, body, automationActions);
  }

  function seed({ tasks, automations, lists, idStyle, nextId } = {}) {
    if (tasks) state.tasks = structuredClone(tasks);
    if (automations) state.automations = structuredClone(automations);
    if (lists) state.lists = structuredClone(lists);
    if (idStyle) state.idStyle = idStyle;
    if (nextId) state.nextId = nextId;
  }

  function snapshot() {
    return structuredClone({ tasks: state.tasks, lists: state.lists, automations: state.automations, runs: state.runs });
  }

  function reset() {
    Object.assign(state, { tasks: [], lists: [], automations: [], runs: [], idStyle: 'number', nextId: 1 });
  }

  return { handle, seed, snapshot, reset };
}
