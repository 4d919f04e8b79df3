// Tarvix dashboard behaviour. The page works without this file; the script adds live pop-ups of
// new alerts and their place in the open history, links and keyword marks in messages, relative
// times, the monitor status light, busy states for slow actions and the JSON calls.
// Texts that come from messages are only ever inserted with textContent.
(function () {
  'use strict';

  var FEED_INTERVAL_MS = 4000;
  var STATUS_INTERVAL_MS = 5000;
  var TOAST_LIFETIME_MS = 15000;
  var MAX_TOASTS = 4;

  function $(selector, root) { return (root || document).querySelector(selector); }
  function $all(selector, root) { return Array.prototype.slice.call((root || document).querySelectorAll(selector)); }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function icon(name) {
    var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('class', 'icon');
    svg.setAttribute('aria-hidden', 'true');
    var use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', '#' + name);
    svg.appendChild(use);
    return svg;
  }

  function postJson(url, body, extraHeaders) {
    var headers = { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' };
    Object.keys(extraHeaders || {}).forEach(function (key) { headers[key] = extraHeaders[key]; });
    return fetch(url, {
      method: 'POST', headers: headers, credentials: 'same-origin',
      body: body === undefined ? '{}' : JSON.stringify(body)
    }).then(function (response) {
      return response.json().catch(function () { return {}; }).then(function (data) {
        return { ok: response.ok, status: response.status, data: data || {} };
      });
    });
  }

  function showResult(target, text, ok) {
    if (!target) return;
    target.textContent = text;
    target.classList.toggle('is-ok', !!ok);
    target.classList.toggle('is-error', !ok);
  }

  // ---- Notice shown once ------------------------------------------------------------------

  // The notice travels in the address; once shown it is taken out, so a reload or a bookmark
  // does not show it again.
  function forgetNotice() {
    if (!window.history || !window.history.replaceState) return;
    var url = new URL(window.location.href);
    if (!url.searchParams.has('notice')) return;
    url.searchParams.delete('notice');
    window.history.replaceState(null, '', url.pathname + url.search + url.hash);
  }

  function setUpDismissers() {
    $all('[data-dismiss]').forEach(function (link) {
      link.addEventListener('click', function (event) {
        var target = document.getElementById(link.getAttribute('data-dismiss'));
        if (!target) return;
        event.preventDefault();
        if (target.id === 'onboarding') closeDialog(target); else target.hidden = true;
      });
    });
  }

  // ---- Onboarding dialog ------------------------------------------------------------------

  // While the dialog is open everything else is inert and Tab cycles inside it; closing it gives
  // the page back as it was, without scrolling.
  var FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  function focusables(root) {
    return $all(FOCUSABLE, root).filter(function (node) { return node.getClientRects().length > 0; });
  }

  function pageBehind(dialog) {
    return Array.prototype.filter.call(document.body.children, function (node) {
      return node !== dialog && node.tagName !== 'SCRIPT';
    });
  }

  function closeDialog(dialog) {
    if (dialog.hidden) return;
    dialog.hidden = true;
    pageBehind(dialog).forEach(function (node) { node.removeAttribute('inert'); });
    if (window.history && window.history.replaceState) {
      var url = new URL(window.location.href);
      url.searchParams.delete('onboarding');
      url.searchParams.delete('step');
      window.history.replaceState(null, '', url.pathname + url.search + url.hash);
    }
    var main = document.getElementById('conteudo');
    if (main) main.focus({ preventScroll: true });
  }

  function setUpDialog() {
    var dialog = document.getElementById('onboarding');
    if (!dialog || dialog.hidden) return;
    pageBehind(dialog).forEach(function (node) { node.setAttribute('inert', ''); });
    var first = $('input, a.btn', dialog) || focusables(dialog)[0];
    if (first) first.focus({ preventScroll: true });
    document.addEventListener('keydown', function (event) {
      if (dialog.hidden) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        closeDialog(dialog);
        return;
      }
      if (event.key !== 'Tab') return;
      var nodes = focusables(dialog);
      if (!nodes.length) { event.preventDefault(); return; }
      var head = nodes[0];
      var tail = nodes[nodes.length - 1];
      var active = document.activeElement;
      if (event.shiftKey && (active === head || !dialog.contains(active))) {
        event.preventDefault();
        tail.focus();
      } else if (!event.shiftKey && (active === tail || !dialog.contains(active))) {
        event.preventDefault();
        head.focus();
      }
    });
  }

  // On a phone the navigation is one scrolling row: bring the current view into sight.
  function revealCurrentView() {
    var current = $('.nav-link.is-current');
    var row = current && current.closest('ul');
    if (!row || row.scrollWidth <= row.clientWidth) return;
    var item = current.parentNode;
    row.scrollLeft = item.offsetLeft - (row.clientWidth - item.offsetWidth) / 2;
  }

  // ---- Slow actions -----------------------------------------------------------------------

  function setBusy(button) {
    if (!button || button.dataset.busy) return;
    button.dataset.busy = '1';
    button.dataset.label = button.textContent.trim();
    button.setAttribute('aria-busy', 'true');
    button.textContent = '';
    button.appendChild(el('span', 'spinner'));
    button.appendChild(document.createTextNode('Aguarde…'));
  }

  function clearBusy(button) {
    if (!button || !button.dataset.busy) return;
    button.textContent = button.dataset.label || '';
    delete button.dataset.busy;
    button.removeAttribute('aria-busy');
    button.disabled = false;
  }

  function submitButton(form, event) {
    return (event && event.submitter) || $('button[type="submit"], button:not([type])', form);
  }

  function setUpSlowForms() {
    $all('form[data-slow]').forEach(function (form) {
      form.addEventListener('submit', function (event) {
        if (form.dataset.submitted) { event.preventDefault(); return; }
        form.dataset.submitted = '1';
        var button = submitButton(form, event);
        setBusy(button);
        // Disabled after the browser has taken the form data, so the submission still goes out.
        window.setTimeout(function () { if (button) button.disabled = true; }, 0);
      });
    });
    // Coming back through the browser's history shows the page from its cache: undo the busy state.
    window.addEventListener('pageshow', function (event) {
      if (!event.persisted) return;
      $all('form[data-submitted]').forEach(function (form) {
        delete form.dataset.submitted;
        $all('button[aria-busy]', form).forEach(clearBusy);
      });
    });
  }

  function setUpConfirmations() {
    $all('form[data-confirm]').forEach(function (form) {
      form.addEventListener('submit', function (event) {
        if (!window.confirm(form.getAttribute('data-confirm'))) event.preventDefault();
      });
    });
    var uninstall = $('form[data-uninstall]');
    if (uninstall) {
      var field = $('input[name="confirmation"]', uninstall);
      field.addEventListener('input', function () { field.setCustomValidity(''); });
      uninstall.addEventListener('submit', function (event) {
        if (field.value.trim().toUpperCase() !== 'REMOVER') {
          event.preventDefault();
          field.setCustomValidity('Digite REMOVER para confirmar a desinstalação completa.');
          field.reportValidity();
          return;
        }
        if (!window.confirm('Remover o Tarvix e apagar todos os dados deste computador?')) {
          event.preventDefault();
        }
      });
    }
  }

  function setUpAutosubmit() {
    $all('form[data-autosubmit]').forEach(function (form) {
      var button = $('[data-autosubmit-button]', form);
      if (button) button.hidden = true;
      $all('input[type="checkbox"]', form).forEach(function (box) {
        box.addEventListener('change', function () {
          if (form.requestSubmit) form.requestSubmit(); else form.submit();
        });
      });
    });
  }

  // ---- Keyword chips ----------------------------------------------------------------------

  // The entries as the monitor reads the list: separated by runs of ";", "," and line feeds,
  // trimmed of white space, empty ones dropped.
  function monitorKeywords(text) {
    return text.split(/[;,\n]+/).map(function (entry) {
      return entry.replace(/^[\s\u0085]+|[\s\u0085]+$/g, '');
    }).filter(function (entry) { return entry.length > 0; });
  }

  function setUpKeywordChips() {
    var chips = document.getElementById('keyword-chips');
    var field = chips && $('textarea[name="keyword"]', chips.closest('form'));
    if (!field) return;
    field.addEventListener('input', function () {
      var entries = monitorKeywords(field.value);
      chips.textContent = '';
      entries.forEach(function (entry) { chips.appendChild(el('li', 'chip', entry)); });
      chips.hidden = entries.length === 0;
    });
  }

  // ---- JSON calls -------------------------------------------------------------------------

  function setUpBotTest() {
    var form = $('form[data-bot-test]');
    if (!form) return;
    var result = document.getElementById('bot-test-result');
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var button = submitButton(form, event);
      if (button && button.dataset.busy) return;
      setBusy(button);
      if (button) button.disabled = true;
      fetch(form.action, {
        method: 'POST', credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' }
      }).then(function (response) {
        return response.json().then(function (data) {
          showResult(result, data.message || 'Não foi possível enviar a mensagem de teste.', response.ok && data.ok);
        });
      }).catch(function () {
        showResult(result, 'O painel não respondeu. Confira se o Tarvix está aberto e tente novamente.', false);
      }).then(function () { clearBusy(button); });
    });
  }

  var JSON_MESSAGES = {
    '/api/som/testar': function (data) {
      return data.played ? ['Som enviado ao computador.', true]
                         : ['Este computador não pôde tocar o som de teste.', false];
    },
    '/api/preferencias/notificacao-nativa': function (data) {
      return data.enabled ? ['Avisos do computador ativados.', true]
                          : ['Avisos do computador desativados.', true];
    }
  };

  var JSON_FAILURES = {
    '/api/som/testar': 'Não foi possível tocar o som de teste agora. Tente novamente.',
    '/api/preferencias/notificacao-nativa': 'Não foi possível mudar os avisos do computador. Tente novamente.'
  };

  function setUpJsonButtons() {
    $all('[data-json-post]').forEach(function (button) {
      button.addEventListener('click', function () {
        var url = button.getAttribute('data-json-post');
        var body = button.hasAttribute('data-body') ? JSON.parse(button.getAttribute('data-body')) : {};
        var result = document.getElementById(button.getAttribute('data-result'));
        button.disabled = true;
        postJson(url, body).then(function (answer) {
          var describe = JSON_MESSAGES[url];
          var message = answer.ok && describe ? describe(answer.data) : [JSON_FAILURES[url], false];
          showResult(result, message[0], message[1]);
        }).catch(function () {
          showResult(result, 'O painel não respondeu. Confira se o Tarvix está aberto e tente novamente.', false);
        }).then(function () { button.disabled = false; });
      });
    });

    $all('input[data-preference]').forEach(function (box) {
      box.addEventListener('change', function () {
        var wanted = box.checked;
        var result = document.getElementById('native-result');
        postJson(box.getAttribute('data-preference'), { enabled: wanted }).then(function (answer) {
          if (!answer.ok) throw new Error('status ' + answer.status);
          box.checked = !!answer.data.enabled;
          showResult(result, box.checked ? 'Som dos avisos ligado.' : 'Som dos avisos desligado.', true);
        }).catch(function () {
          box.checked = !wanted;
          showResult(result, 'Não foi possível salvar a preferência do som. Tente novamente.', false);
        });
      });
    });

    var dismiss = $('form[data-dismiss-update]');
    if (dismiss) {
      dismiss.addEventListener('submit', function (event) {
        event.preventDefault();
        fetch(dismiss.action, {
          method: 'POST', credentials: 'same-origin', body: new URLSearchParams(new FormData(dismiss))
        }).catch(function () {}).then(function () {
          var notice = document.getElementById('update-notice');
          if (notice) notice.hidden = true;
        });
      });
    }
  }

  // ---- Monitor status light ---------------------------------------------------------------

  function setUpStatusLight() {
    var light = document.getElementById('status-light');
    var text = document.getElementById('status-text');
    if (!light || !text) return;
    var action = document.getElementById('status-action');
    var states = ['is-running', 'is-connecting', 'is-stopped', 'is-error', 'is-offline', 'is-demo',
      'is-attention'];
    // Both come with the page: choosing groups or leaving demonstration mode reloads it.
    var demo = document.body.hasAttribute('data-demo');
    var noGroups = document.body.getAttribute('data-selected-count') === '0';

    function show(state, label, detail) {
      states.forEach(function (name) { light.classList.toggle(name, name === state); });
      text.textContent = label;
      if (detail) light.title = detail; else light.removeAttribute('title');
      if (action) action.hidden = state !== 'is-attention';
    }

    function poll() {
      if (document.hidden) return;
      fetch('/status', { credentials: 'same-origin', cache: 'no-store' })
        .then(function (response) { return response.json(); })
        .then(function (status) {
          if (status.monitor_error) {
            show('is-error', status.running ? 'Monitor com problema' : 'Monitor parado', status.monitor_error);
          } else if (!status.running) {
            show('is-stopped', 'Monitor pausado');
          } else if (demo) {
            show('is-demo', 'Demonstração', 'Modo de demonstração: nenhuma conexão real com o Telegram.');
          } else if (noGroups) {
            show('is-attention', 'Nenhum grupo selecionado', 'Escolha ao menos um grupo para receber alertas.');
          } else if (status.monitor_connected) {
            show('is-running', 'Monitor ativo');
          } else {
            show('is-connecting', 'Conectando ao Telegram…');
          }
        })
        .catch(function () { show('is-offline', 'Painel sem resposta'); });
    }

    poll();
    window.setInterval(poll, STATUS_INTERVAL_MS);
  }

  // ---- Message text: links and the keyword ----------------------------------------------

  // A message is rebuilt from its text alone, as text nodes, <a> and <mark>: nothing in it ever
  // becomes markup. Only https addresses become links; a full stop or a closing bracket right
  // after an address belongs to the sentence.
  var ADDRESS = /https:\/\/[^\s<>"'`]+/g;
  var TRAILING = /[.,;:!?'")\]}»]+$/;
  var WORD = /[\p{L}\p{N}_]/u;

  function safeAddress(candidate) {
    try {
      var url = new URL(candidate);
      return url.protocol === 'https:' && url.hostname ? candidate : null;
    } catch (e) {
      return null;
    }
  }

  // Case and accents set aside, one entry per UTF-16 unit of the folded text pointing back at
  // where its character starts and ends in the original.
  function folded(text) {
    var out = '';
    var starts = [];
    var ends = [];
    var at = 0;
    Array.from(text).forEach(function (character) {
      var plain = character.normalize('NFD').replace(/\p{Mn}/gu, '').toLowerCase();
      for (var i = 0; i < plain.length; i += 1) { starts.push(at); ends.push(at + character.length); }
      out += plain;
      at += character.length;
    });
    return { text: out, starts: starts, ends: ends };
  }

  // Where the keyword occurs as a whole word, as [start, end) pairs of the original text.
  function keywordRanges(text, keyword) {
    var wanted = folded((keyword || '').trim()).text;
    if (!wanted) return [];
    var hay = folded(text);
    var ranges = [];
    for (var from = hay.text.indexOf(wanted); from !== -1; from = hay.text.indexOf(wanted, from + 1)) {
      var start = hay.starts[from];
      var end = hay.ends[from + wanted.length - 1];
      var before = Array.from(text.slice(0, start)).pop() || '';
      var after = Array.from(text.slice(end))[0] || '';
      if (WORD.test(before) || WORD.test(after)) continue;
      if (ranges.length && start < ranges[ranges.length - 1][1]) continue;
      ranges.push([start, end]);
    }
    return ranges;
  }

  function appendMarked(target, text, keyword) {
    var at = 0;
    keywordRanges(text, keyword).forEach(function (range) {
      if (range[0] > at) target.appendChild(document.createTextNode(text.slice(at, range[0])));
      target.appendChild(el('mark', 'keyword-mark', text.slice(range[0], range[1])));
      at = range[1];
    });
    if (at < text.length) target.appendChild(document.createTextNode(text.slice(at)));
  }

  function fillMessage(target, text, keyword) {
    target.textContent = '';
    var at = 0;
    text.replace(ADDRESS, function (match, offset) {
      var address = match.replace(TRAILING, '');
      var href = safeAddress(address);
      if (!href) return match;
      appendMarked(target, text.slice(at, offset), keyword);
      var link = el('a', 'message-link', address);
      link.href = href;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      target.appendChild(link);
      at = offset + address.length;
      return match;
    });
    appendMarked(target, text.slice(at), keyword);
  }

  function enrichMessages(root) {
    $all('.alert-message', root).forEach(function (node) {
      fillMessage(node, node.textContent, node.getAttribute('data-keyword'));
    });
  }

  // ---- Relative times -------------------------------------------------------------------

  var TIME_REFRESH_MS = 30000;

  // Stored times are SQLite's UTC text ("2024-05-01 12:00:00") or ISO 8601 with an offset.
  function storedInstant(text) {
    var iso = text.trim().replace(' ', 'T');
    if (!/(Z|[+-]\d\d:?\d\d)$/.test(iso)) iso += 'Z';
    var value = Date.parse(iso);
    return isFinite(value) ? value : null;
  }

  function relativeText(then, now) {
    var minutes = Math.floor((now - then) / 60000);
    if (minutes < 1) return 'agora';
    if (minutes < 60) return 'há ' + minutes + ' min';
    var hours = Math.floor(minutes / 60);
    return hours < 24 ? 'há ' + hours + ' h' : null;
  }

  // Within a day a time reads "há 5 min"; older ones keep their date. The date is always the
  // time's title.
  function refreshTimes() {
    var now = Date.now();
    $all('time.alert-time[datetime]').forEach(function (node) {
      if (!node.dataset.absolute) node.dataset.absolute = node.textContent;
      node.title = node.dataset.absolute;
      var then = storedInstant(node.getAttribute('datetime'));
      var relative = then === null ? null : relativeText(then, now);
      node.textContent = relative || node.dataset.absolute;
    });
  }

  function setUpRelativeTimes() {
    refreshTimes();
    window.setInterval(refreshTimes, TIME_REFRESH_MS);
  }

  // ---- Unseen alerts in the tab title -----------------------------------------------------

  var baseTitle = document.title;
  var unseen = 0;

  function showUnseen() {
    document.title = unseen ? '(' + unseen + ') ' + baseTitle : baseTitle;
  }

  function countUnseen(count) {
    if (!document.hidden) return;
    unseen += count;
    showUnseen();
  }

  function setUpUnseenCount() {
    baseTitle = document.title;
    document.addEventListener('visibilitychange', function () {
      if (document.hidden) return;
      unseen = 0;
      showUnseen();
    });
  }

  // ---- New alerts in the open history -----------------------------------------------------

  function twoDigits(value) { return (value < 10 ? '0' : '') + value; }

  function localDateTime(date) {
    return twoDigits(date.getDate()) + '/' + twoDigits(date.getMonth() + 1) + '/' + date.getFullYear() +
      ' ' + twoDigits(date.getHours()) + ':' + twoDigits(date.getMinutes());
  }

  function confirmOnSubmit(form) {
    form.addEventListener('submit', function (event) {
      if (!window.confirm(form.getAttribute('data-confirm'))) event.preventDefault();
    });
  }

  function historyItem(alert, detected) {
    var id = Number(alert.id);
    var item = el('li', 'alert is-new');
    item.setAttribute('data-id', String(id));

    var head = el('div', 'alert-head');
    head.appendChild(el('span', 'keyword', alert.keyword || 'BUG'));
    head.appendChild(el('span', 'alert-chat', alert.chat_name || ''));
    head.appendChild(el('span', 'alert-author', alert.author || ''));
    var time = el('time', 'alert-time', localDateTime(detected));
    time.setAttribute('datetime', detected.toISOString());
    time.dataset.absolute = time.textContent;
    head.appendChild(time);
    item.appendChild(head);

    var message = el('p', 'alert-message');
    fillMessage(message, alert.message || '', alert.keyword);
    item.appendChild(message);

    var foot = el('div', 'alert-foot');
    var badges = el('div', 'badges');
    badges.appendChild(el('span', 'badge status-pending', 'Pendente'));
    foot.appendChild(badges);
    var actions = el('div', 'actions');
    if (document.body.hasAttribute('data-telegram-app')) {
      var open = el('a', 'btn btn-small btn-soft', 'Abrir no Telegram');
      open.insertBefore(icon('i-send'), open.firstChild);
      open.href = '/alertas/' + id + '/abrir-telegram';
      actions.appendChild(open);
    }
    // The message's link and the share links, as the rendered rows show them (https only).
    [[alert.message_link, 'i-external', 'Link'], [alert.whatsapp_share_link, 'i-chat', 'WhatsApp'],
      [alert.telegram_share_link, 'i-send', 'Compartilhar']].forEach(function (action) {
      var address = safeWebLink(action[0]);
      if (!address) return;
      var link = el('a', 'btn btn-small btn-ghost', action[2]);
      link.insertBefore(icon(action[1]), link.firstChild);
      link.href = address;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      actions.appendChild(link);
    });
    var remove = el('form', 'inline-form');
    remove.method = 'post';
    remove.action = '/alertas/' + id + '/excluir';
    remove.setAttribute('data-confirm', 'Excluir este alerta do histórico?');
    var button = el('button', 'btn btn-small btn-danger-ghost', 'Excluir');
    button.insertBefore(icon('i-trash'), button.firstChild);
    button.type = 'submit';
    button.setAttribute('aria-label', 'Excluir alerta de ' + (alert.chat_name || 'grupo'));
    remove.appendChild(button);
    confirmOnSubmit(remove);
    actions.appendChild(remove);
    foot.appendChild(actions);
    item.appendChild(foot);
    return item;
  }

  // "1–8 de 8 alerta(s)" becomes "1–9 de 9 alerta(s)", the rest of the text kept.
  function countOneMore(shown) {
    var count = document.getElementById('history-count');
    if (!count) return;
    count.textContent = count.textContent.replace(/^(?:(\d+)–(\d+) de )?(\d+)/, function () {
      return '1–' + shown + ' de ' + (Number(arguments[3]) + 1);
    });
  }

  function addToHistory(alert) {
    var list = document.getElementById('alert-list');
    if (!list || !list.hasAttribute('data-live')) return;
    var id = String(Number(alert.id));
    if (list.querySelector('li[data-id="' + id + '"]')) return;
    list.insertBefore(historyItem(alert, new Date()), list.firstElementChild);
    var size = parseInt(list.getAttribute('data-page-size'), 10) || 20;
    while (list.children.length > size) list.removeChild(list.lastElementChild);
    list.hidden = false;
    var empty = document.getElementById('alert-list-empty');
    if (empty) empty.hidden = true;
    countOneMore(list.children.length);
    refreshTimes();
  }

  // ---- Live pop-ups of new alerts ----------------------------------------------------------

  // The feed starts after the largest id the page knows of: the newest alert in the database when
  // the page was rendered (every view carries it), or one already popped up on an earlier page of
  // this tab, so an alert never pops up twice.
  var SEEN_KEY = 'tarvix.lastSeenAlertId';

  function rememberedId() {
    try { return parseInt(window.sessionStorage.getItem(SEEN_KEY), 10) || 0; } catch (e) { return 0; }
  }

  function remember(id) {
    try { if (id > rememberedId()) window.sessionStorage.setItem(SEEN_KEY, String(id)); } catch (e) { /* private mode */ }
  }

  function largestShownId() {
    var rendered = parseInt(document.body.getAttribute('data-latest-alert-id'), 10) || 0;
    return Math.max(rendered, rememberedId());
  }

  function safeWebLink(link) {
    return typeof link === 'string' && link.indexOf('https://') === 0 ? link : null;
  }

  function removeToast(toast) {
    if (toast.parentNode) toast.parentNode.removeChild(toast);
  }

  function showToast(container, alert) {
    var toast = el('article', 'toast');
    toast.setAttribute('data-alert-id', String(alert.id));

    var head = el('div', 'toast-head');
    head.appendChild(el('span', 'toast-keyword', alert.keyword || 'BUG'));
    head.appendChild(el('span', 'toast-chat', alert.chat_name || 'Grupo'));
    var close = el('button', 'toast-close');
    close.type = 'button';
    close.setAttribute('aria-label', 'Fechar alerta');
    close.appendChild(icon('i-x'));
    close.addEventListener('click', function () { removeToast(toast); });
    head.appendChild(close);
    toast.appendChild(head);

    if (alert.author) toast.appendChild(el('p', 'toast-author', alert.author));
    var message = el('p', 'toast-message');
    fillMessage(message, alert.message || '', alert.keyword);
    toast.appendChild(message);

    var id = Number(alert.id);
    if (document.body.hasAttribute('data-telegram-app')) {
      var open = el('a', 'toast-link', 'Abrir no Telegram');
      open.href = '/alertas/' + id + '/abrir-telegram';
      toast.appendChild(open);
    }
    var web = safeWebLink(alert.message_link);
    if (web) {
      var link = el('a', 'toast-link', 'Ver mensagem');
      link.href = web;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      toast.appendChild(link);
    }

    container.appendChild(toast);
    while (container.children.length > MAX_TOASTS) removeToast(container.firstElementChild);
    // A pop-up that arrives in a background tab waits for the user to come back.
    function expireLater() { window.setTimeout(function () { removeToast(toast); }, TOAST_LIFETIME_MS); }
    if (!document.hidden) {
      expireLater();
    } else {
      document.addEventListener('visibilitychange', function shown() {
        if (document.hidden) return;
        document.removeEventListener('visibilitychange', shown);
        expireLater();
      });
    }
  }

  function bumpStat(name) {
    var node = $('[data-stat="' + name + '"]');
    if (!node || !node.firstChild || node.firstChild.nodeType !== 3) return;
    var value = parseInt(node.firstChild.nodeValue, 10);
    if (isFinite(value)) node.firstChild.nodeValue = String(value + 1);
  }

  function setUpLiveFeed() {
    var container = document.getElementById('toasts');
    if (!container || !window.fetch) return;
    var after = largestShownId();
    var busy = false;

    // Polled in the background too (the browser slows the timer down there), so the tab title
    // can count what arrives unseen.
    function poll() {
      if (busy) return;
      busy = true;
      fetch('/api/alertas?after=' + encodeURIComponent(after), { credentials: 'same-origin', cache: 'no-store' })
        .then(function (response) { return response.ok ? response.json() : { alerts: [] }; })
        .then(function (data) {
          var alerts = Array.isArray(data.alerts) ? data.alerts : [];
          var fresh = 0;
          alerts.forEach(function (alert) {
            var id = Number(alert.id);
            if (!isFinite(id) || id <= after) return;
            fresh += 1;
            after = id;
            remember(id);
            showToast(container, alert);
            addToHistory(alert);
            bumpStat('alerts_24h');
            bumpStat('total_messages');
          });
          countUnseen(fresh);
          busy = false;
          // A full batch may have more behind it.
          if (alerts.length >= 20) poll();
        })
        .catch(function () { busy = false; });
    }

    window.setInterval(poll, FEED_INTERVAL_MS);
    document.addEventListener('visibilitychange', function () { if (!document.hidden) poll(); });
    poll();
  }

  document.addEventListener('DOMContentLoaded', function () {
    forgetNotice();
    setUpDismissers();
    setUpDialog();
    revealCurrentView();
    setUpSlowForms();
    setUpConfirmations();
    setUpAutosubmit();
    setUpKeywordChips();
    setUpBotTest();
    setUpJsonButtons();
    setUpStatusLight();
    enrichMessages(document);
    setUpRelativeTimes();
    setUpUnseenCount();
    setUpLiveFeed();
  });
}());
