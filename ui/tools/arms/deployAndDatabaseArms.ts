// The arms of the deployment, container and database tools, by tool name.
import type { ToolArm } from './armTypes';
import { dbQuery, dbSchema } from './dbTools';
import { deploy } from './deploy';
import { dockerManage } from './dockerManage';

export const DEPLOY_AND_DATABASE_ARMS: Record<string, ToolArm> = {
  db_query: dbQuery,
  db_schema: dbSchema,
  docker_manage: dockerManage,
  deploy,
};
