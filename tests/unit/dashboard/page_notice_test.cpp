/*
 * Checks how notice texts are sorted into success, info and error tones. Also checks that texts
 * claiming the monitor is running lose that claim while it is paused, both through
 * agree_with_monitor directly and through page_display.
 */
#include "dashboard/page_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "dashboard/friendly_error.h"
#include "dashboard/page_presentation.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// The tone depends on the whole text. Known confirmations are success, neutral update news is
// info, and anything else is error, including a confirmation with extra characters after it.
TEST(PageNotice, ConfirmationsFailuresAndNeutralNewsEachHaveTheirTone) {
  const std::pair<const char*, NoticeTone> cases[] = {
      {"Alerta excluído.", NoticeTone::success},
      {"Lista limpa: 3 alerta(s) removido(s).", NoticeTone::success},
      {"Tudo certo! Telegram conectado como @ana.", NoticeTone::success},
      {"Lista atualizada: 12 grupos e canais disponíveis no Telegram.", NoticeTone::success},
      {"Configurações salvas. O monitor continua funcionando.", NoticeTone::success},
      {"Bot salvo e confirmado. Enviamos uma mensagem de teste ao seu celular.",
       NoticeTone::success},
      {"Backup restaurado com segurança.", NoticeTone::success},
      {"Seu Tarvix está atualizado.", NoticeTone::success},
      {"A versão 2.0.0 está disponível.", NoticeTone::info},
      {"Uma atualização já está sendo preparada. Aguarde.", NoticeTone::info},
      {"Não foi possível validar o token do bot. O Telegram recusou o token atual. Envie uma foto "
       "desta mensagem ao suporte, sem o token. (Diagnóstico: BOT-0a1b2c3d / HTTP-401 / getMe)",
       NoticeTone::error},
      {GENERIC_FAILURE_MESSAGE, NoticeTone::error},
      {"Código incorreto. Confira o código enviado pelo Telegram e tente novamente.",
       NoticeTone::error},
      {"Informe ao menos uma palavra.", NoticeTone::error},
      {"Envie /start ao bot e tente salvar o token novamente.", NoticeTone::error},
      {"Este backup pertence a outra conta do Telegram.", NoticeTone::error},
      // Text that only starts like a confirmation is not one.
      {"Alerta excluído.x", NoticeTone::error},
  };
  for (const auto& [text, tone] : cases) EXPECT_EQ(notice_tone(text), tone) << text;
}

TEST(PageNotice, TextsThatClaimTheMonitorRunsSayNothingOfItWhilePaused) {
  const std::string check_failed =
      "Não foi possível verificar agora. O monitor continua funcionando normalmente.";
  // While the monitor runs, the text is left untouched. While it is paused, the sentence about the
  // monitor still working is dropped together with the space before it, and texts without that
  // sentence pass through unchanged.
  EXPECT_EQ(agree_with_monitor(check_failed, true), check_failed);
  EXPECT_EQ(agree_with_monitor(check_failed, false), "Não foi possível verificar agora.");
  EXPECT_EQ(agree_with_monitor("Configurações salvas. O monitor continua funcionando.", false),
            "Configurações salvas.");
  EXPECT_EQ(agree_with_monitor("Seu Tarvix está atualizado.", false),
            "Seu Tarvix está atualizado.");

  // page_display trims both the notice and the update status message the same way, and the trimmed
  // notice keeps its error tone.
  json model = {{"view", "notificacoes"},
                {"running", false},
                {"notice", check_failed},
                {"update_status", {{"state", "error"}, {"message", check_failed}}}};
  json display = page_display(model);
  EXPECT_EQ(display["notice"]["text"], "Não foi possível verificar agora.");
  EXPECT_EQ(display["notice"]["tone"], "error");
  EXPECT_EQ(display["update_message"], "Não foi possível verificar agora.");
}

}  // namespace
}  // namespace tarvix::dashboard
