// The outside services whose keys the "Ext. APIs" tab edits, in display order.
// `id` is the key under which the value is kept in the provider store's
// externalApiKeys; `placeholder` is the vendor's key prefix; `link` its key page.
import { Image, Key, Video, type LucideIcon } from 'lucide-react';

export interface ExternalApiService {
  id: string;
  name: string;
  icon: LucideIcon;
  description: string;
  placeholder: string;
  link: string;
}

export const EXTERNAL_API_SERVICES: readonly ExternalApiService[] = [
  {
    id: 'openai',
    name: 'OpenAI (DALL-E 3)',
    icon: Image,
    description: 'Bilder generieren mit DALL-E 3. API Key von platform.openai.com',
    placeholder: 'sk-...',
    link: 'https://platform.openai.com/api-keys',
  },
  {
    id: 'stability',
    name: 'Stability AI (Stable Diffusion)',
    icon: Image,
    description: 'Bilder mit Stable Diffusion XL. API Key von platform.stability.ai',
    placeholder: 'sk-...',
    link: 'https://platform.stability.ai/account/keys',
  },
  {
    id: 'fal',
    name: 'fal.ai (Flux)',
    icon: Image,
    description: 'Bilder mit Flux Pro/Schnell. API Key von fal.ai',
    placeholder: 'fal-...',
    link: 'https://fal.ai/dashboard/keys',
  },
  {
    id: 'elevenlabs',
    name: 'ElevenLabs (Text-to-Speech)',
    icon: Video,
    description: 'Text zu Sprache und Audio-Generierung.',
    placeholder: 'sk_...',
    link: 'https://elevenlabs.io/app/settings/api-keys',
  },
  {
    id: 'huggingface',
    name: 'HuggingFace',
    icon: Key,
    description: 'Zugriff auf tausende Open-Source Modelle.',
    placeholder: 'hf_...',
    link: 'https://huggingface.co/settings/tokens',
  },
];
