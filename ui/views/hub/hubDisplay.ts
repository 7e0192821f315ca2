// What the hub views show of channels and messages: icons, mode labels,
// time labels and who wrote a message.
import type { HubChannel, HubMessage, HubParticipant } from '../../services/hub/hubClient';

/** The channel's icon: its own, else by mode, else by name. */
export function channelIcon(channel: Pick<HubChannel, 'icon' | 'mode' | 'name'>): string {
  if (channel.icon) return channel.icon;
  if (channel.mode === 'brainstorm') return '💡';
  if (channel.mode === 'autonomous') return '🔄';
  if (channel.mode === 'multi') return '👥';
  const name = (channel.name ?? '').toLowerCase();
  if (name.includes('brainstorm')) return '💡';
  if (name.includes('development') || name.includes('dev')) return '⚡';
  if (name.includes('trading')) return '📈';
  if (name.includes('alert') || name.includes('system')) return '🔔';
  return '💬';
}

export const CHANNEL_MODES = [
  { mode: 'direct', label: '1:1', icon: '💬', tooltip: 'Einzel-Chat' },
  { mode: 'multi', label: 'Multi', icon: '👥', tooltip: 'Mehrere KIs' },
  { mode: 'brainstorm', label: 'Brain', icon: '💡', tooltip: 'Alle parallel' },
  { mode: 'autonomous', label: 'Auto', icon: '🔄', tooltip: 'KI-zu-KI' },
] as const;

export const MODE_BADGES: Record<string, string> = {
  multi: '👥 Multi',
  brainstorm: '💡 Brainstorm',
  autonomous: '🔄 Autonom',
};

/** "gerade", "{m}m", "{h}h" or day and month, from `created_at` at `now`. */
export function timeLabel(createdAt: string | undefined, now: number): string {
  if (!createdAt) return '';
  const at = new Date(createdAt);
  if (Number.isNaN(at.getTime())) return '';
  const minutes = Math.floor((now - at.getTime()) / 60_000);
  if (minutes < 1) return 'gerade';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return at.toLocaleDateString('de-AT', { day: '2-digit', month: '2-digit' });
}

/** A message is a human's when its metadata says so or its sender is no agent. */
export function isHumanHubMessage(message: HubMessage): boolean {
  return message.metadata?.is_human === true || !message.sender_is_agent;
}

export function senderOf(message: HubMessage): string {
  return message.metadata?.sender_override || message.sender_name || '';
}

export function isAgentParticipant(p: HubParticipant): boolean {
  return p.participant_type === 'agent' || p.is_agent === true;
}

/** The agent id of an agent participant. */
export function participantAgentId(p: HubParticipant): string {
  return p.agent?.agent_id ?? String(p.agent_id ?? p.id);
}

/** The typing line: names with "tippt"/"tippen", then the assistant's activity while it answers. */
export function typingLine(names: readonly string[], responding: boolean, kiActivity: string): string {
  const parts: string[] = [];
  if (names.length > 0) parts.push(`${names.join(', ')} ${names.length === 1 ? 'tippt' : 'tippen'}...`);
  if (responding) parts.push(kiActivity || 'denkt nach...');
  return parts.join(' · ');
}
