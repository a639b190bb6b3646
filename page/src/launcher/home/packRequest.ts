// The pack that quick play asks the play page to select, counted so that the
// same pack asked for again selects it again.
export interface PackRequest {
  packId: string;
  serial: number;
}
