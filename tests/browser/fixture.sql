-- A small, realistic history for the browser tests: times are relative to now, so the activity
-- chart and the statistics always have something to show.
INSERT OR REPLACE INTO settings (key, value) VALUES
  ('telegram_user_id', '123456789'),
  ('telegram_username', '@ana.souza'),
  ('onboarding_completed', '1'),
  ('monitor_enabled', '1'),
  ('keyword', 'pix, boleto; erro no pagamento, reembolso');

INSERT INTO chats (chat_id, name, kind, selected, username) VALUES
  (-1001111111111, 'Vendas Brasil', 'supergrupo', 1, 'vendasbr'),
  (-1002222222222, 'Suporte Clientes', 'supergrupo', 1, NULL),
  (-4333333, 'Equipe Financeiro', 'grupo', 1, NULL),
  (-1004444444444, 'Canal de Ofertas', 'canal', 0, 'ofertas'),
  (-1005555555555, 'Grupo sem alertas', 'supergrupo', 0, NULL);

INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, detected_at, keyword,
                         message_link, message_date, delay_seconds, delivery_status, delivery_details)
VALUES
  (-1001111111111, 101, 'Vendas Brasil', 'Carlos Lima', 'Alguém recebeu o pix do pedido 4821? O cliente diz que já pagou.',
   datetime('now', '-11 hours', '-10 minutes'), 'pix', NULL, NULL, 3, 'delivered',
   '{"bot": "delivered", "desktop": "delivered", "saved_messages": "delivered"}'),
  (-1002222222222, 202, 'Suporte Clientes', 'Marina', 'Deu erro no pagamento com cartão de novo, alguém mais?',
   datetime('now', '-9 hours', '-5 minutes'), 'erro no pagamento', NULL, NULL, 5, 'partial',
   '{"bot": "failed", "desktop": "delivered", "saved_messages": "delivered"}'),
  (-4333333, 303, 'Equipe Financeiro', 'João P.', 'O boleto de março venceu ontem, precisamos reemitir.',
   datetime('now', '-6 hours', '-40 minutes'), 'boleto', NULL, NULL, 2, 'delivered',
   '{"bot": "delivered", "desktop": "delivered"}'),
  (-1001111111111, 104, 'Vendas Brasil', 'Bianca', 'Pix caiu certinho, obrigado!',
   datetime('now', '-3 hours', '-20 minutes'), 'pix', NULL, NULL, 1, 'delivered',
   '{"bot": "delivered"}'),
  (-1002222222222, 205, 'Suporte Clientes', 'Rafael Souza', 'Pedido de reembolso aberto pelo cliente 5531.',
   datetime('now', '-2 hours', '-15 minutes'), 'reembolso', NULL, NULL, 4, 'failed',
   '{"bot": "failed", "desktop": "failed"}'),
  (-1001111111111, 106, 'Vendas Brasil', 'Carlos Lima', 'Mandei o boleto e o pix por e-mail.',
   datetime('now', '-1 hours', '-5 minutes'), 'boleto', NULL, NULL, 2, 'delivered',
   '{"bot": "delivered", "saved_messages": "delivered"}'),
  (-1004444444444, 707, 'Canal de Ofertas', 'Canal de Ofertas', '<img src=x onerror="document.title=''pwned''"><script>document.title="pwned"</script> pix com desconto',
   datetime('now', '-30 minutes'), 'pix', NULL, NULL, 6, 'delivered', '{"desktop": "delivered"}'),
  (-4333333, 308, 'Equipe Financeiro', 'Sem Nome', 'Mensagem sem palavra registrada',
   datetime('now', '-20 minutes'), '', NULL, NULL, NULL, 'pending', 'isto não é json');

INSERT INTO system_events (event_type, message, created_at) VALUES
  ('monitor', 'Monitor iniciado.', datetime('now', '-12 hours')),
  ('internet', 'Internet voltou. Monitor reconectado.', datetime('now', '-5 hours')),
  ('atualizacao', 'Seu Tarvix está atualizado.', datetime('now', '-1 hours'));
