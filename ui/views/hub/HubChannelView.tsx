// The selected hub channel's conversation. Draws nothing when no channel is
// selected or the selected one is not in the channel list.
import { ArrowLeft, Reply, Send, Users, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { getClock } from '../../base/clock';
import { getSetting } from '../../platform/settings';
import { hubClient, type HubMessage } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { HubParticipantBar } from './HubParticipantBar';
import { ProjectStatusBar } from './ProjectStatusBar';
import { channelIcon, isHumanHubMessage, MODE_BADGES, senderOf, timeLabel, typingLine } from './hubDisplay';

export const TYPING_NOTICE_MS = 2_000;
const NO_MESSAGES: HubMessage[] = [];
const NO_NAMES: string[] = [];

export function HubChannelView() {
  const channel = useHubStore((s) => s.channels.find((c) => String(c.id) === s.activeChannelId));
  const channelId = channel ? String(channel.id) : null;
  const messages = useHubStore((s) => (channelId ? s.messages[channelId] : undefined) ?? NO_MESSAGES);
  const typing = useHubStore((s) => (channelId ? s.typingUsers[channelId] : undefined) ?? NO_NAMES);
  const responding = useHubStore((s) => s.responding);
  const kiActivity = useHubStore((s) => s.kiActivity);
  const select = useHubStore((s) => s.setActiveChannel);
  const [showParticipants, setShowParticipants] = useState(false);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [replyTo, setReplyTo] = useState<HubMessage | null>(null);
  const lastTyping = useRef<number | null>(null);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setReplyTo(null);
  }, [channelId]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // an Escape a dialog took is not for the reply bar
      if (e.key === 'Escape' && !e.defaultPrevented) setReplyTo(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [messages.length]);

  if (!channel || !channelId) return null;
  const name = channel.name ?? '';
  const mode = channel.mode ?? 'direct';
  const now = getClock().now();
  const status = typingLine(typing, responding, kiActivity);

  const onChange = (value: string) => {
    setInput(value);
    const at = getClock().now();
    if (lastTyping.current === null || at - lastTyping.current >= TYPING_NOTICE_MS) {
      lastTyping.current = at;
      hubClient.sendTyping(channelId);
    }
  };

  const send = async () => {
    const text = input.trim();
    if (!text || sending) return;
    setInput('');
    setSending(true);
    try {
      await useHubStore
        .getState()
        .sendMessage(channelId, text, { sender_override: getSetting('userDisplayName'), is_human: true }, replyTo?.id);
      setReplyTo(null);
    } catch (e) {
      console.error('[Hub] Senden fehlgeschlagen:', e);
      setInput(text);
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="hub-main-panel">
      <div className="hub-main-header">
        <button type="button" className="hub-main-back" title="Zurueck zum Chat" onClick={() => select(null)}>
          <ArrowLeft size={16} />
        </button>
        <span className="hub-main-icon">{channelIcon(channel)}</span>
        <div className="hub-main-header-info">
          <div className="hub-main-title">
            {name}
            {MODE_BADGES[mode] && <span className={`hub-mode-badge ${mode}`}>{MODE_BADGES[mode]}</span>}
          </div>
          {channel.description && (
            <div className="hub-main-description" title={channel.description}>
              {channel.description}
            </div>
          )}
        </div>
        <button
          type="button"
          className={`hub-main-participants-toggle${showParticipants ? ' active' : ''}`}
          title="Teilnehmer"
          onClick={() => setShowParticipants(!showParticipants)}
        >
          <Users size={16} />
        </button>
      </div>
      {showParticipants && <HubParticipantBar channelId={channelId} />}
      <ProjectStatusBar channelName={name} projectName={channel.project_name} />
      <div className="hub-main-messages">
        {messages.length === 0 ? (
          <div className="hub-main-empty">
            <div>Noch keine Nachrichten in {name}</div>
            <div className="hub-main-empty-sub">Schreib die erste Nachricht!</div>
          </div>
        ) : (
          messages.map((m) => {
            const human = isHumanHubMessage(m);
            const brainstorm = m.metadata?.brainstorm === true;
            return (
              <div key={String(m.id)} className={`hub-main-msg${human ? ' human' : ' agent'}${brainstorm ? ' brainstorm' : ''}`}>
                <div className="hub-main-msg-avatar">{m.sender_avatar || (human ? '👤' : '🤖')}</div>
                <div className="hub-main-msg-body">
                  {m.reply_to_preview && (
                    <div className="hub-reply-preview">
                      <span className="hub-reply-sender">{m.reply_to_preview.sender_name ?? ''}</span>
                      <span className="hub-reply-text">{m.reply_to_preview.content ?? ''}</span>
                    </div>
                  )}
                  <div className="hub-main-msg-header">
                    <span className={`hub-main-msg-sender${human ? '' : ' agent'}${brainstorm ? ' brainstorm' : ''}`}>{senderOf(m)}</span>
                    {brainstorm && m.metadata?.provider && <span className="hub-main-msg-provider">{m.metadata.provider}</span>}
                    <span className="hub-main-msg-time">{timeLabel(m.created_at, now)}</span>
                    <button type="button" className="hub-reply-btn" title="Antworten" onClick={() => setReplyTo(m)}>
                      <Reply size={12} />
                    </button>
                  </div>
                  <div className="hub-main-msg-content">{m.content}</div>
                </div>
              </div>
            );
          })
        )}
        <div ref={end} />
      </div>
      {status && (
        <div className="hub-main-msg typing-indicator">
          <span className="hub-typing-text">{status}</span>
          {responding && (mode === 'brainstorm' || mode === 'autonomous') && (
            <button type="button" className="hub-stop-btn" title="Stoppen" onClick={() => void useHubStore.getState().stopBrainstorm(channelId)}>
              Stop
            </button>
          )}
        </div>
      )}
      {replyTo && (
        <div className="hub-reply-bar">
          <div className="hub-reply-bar-info">
            <span className="hub-reply-bar-sender">{senderOf(replyTo)}</span>
            <span className="hub-reply-bar-text">{replyTo.content.slice(0, 80)}</span>
          </div>
          <button type="button" className="hub-reply-cancel" title="Abbrechen" onClick={() => setReplyTo(null)}>
            <X size={14} />
          </button>
        </div>
      )}
      <div className="hub-main-input">
        <textarea
          value={input}
          placeholder={replyTo ? `Antwort an ${senderOf(replyTo)}...` : `Nachricht an ${name}...`}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" className="hub-main-send hub-send-btn" disabled={sending || !input.trim()} onClick={() => void send()}>
          <Send size={16} />
        </button>
      </div>
    </div>
  );
}
