// The create form of the tasks panel's tabs: Enter (without Shift) or the
// button sends once at a time; on success the form is emptied and closed, on a
// failure it stays as it was (the store has logged the failure).
import { useState, type KeyboardEvent } from 'react';

/** `send` answers the request made from the form, or null when there is nothing to send. */
export function useCreateForm<F>(empty: F, send: (form: F) => Promise<unknown> | null, onClose: () => void) {
  const [form, setForm] = useState(empty);
  const [submitting, setSubmitting] = useState(false);

  const submit = async () => {
    if (submitting) return;
    const request = send(form);
    if (!request) return;
    setSubmitting(true);
    try {
      await request;
      setForm(empty);
      onClose();
    } catch {
      // the form stays as it was
    } finally {
      setSubmitting(false);
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void submit();
    }
  };
  return { form, setForm, submitting, submit, onKeyDown };
}
