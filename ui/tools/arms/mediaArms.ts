// The media arms: pictures, videos, vector graphics and speech.
import type { ToolArm } from './armTypes';
import { createVideo } from './createVideo';
import { generateImage } from './generateImage';
import { generateSvg } from './generateSvg';
import { textToSpeech } from './textToSpeech';

export const MEDIA_ARMS: Record<string, ToolArm> = {
  generate_image: generateImage,
  create_video: createVideo,
  generate_svg: generateSvg,
  text_to_speech: textToSpeech,
};
