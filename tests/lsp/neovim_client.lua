-- Neovim's own LSP client against kel-lsp: findings of a broken document at their places,
-- cleared when it is mended; completion of command words and attributes; hover.
-- Run: KEL_LSP=<kel-lsp> nvim --headless --clean -u NONE -c "luafile neovim_client.lua"
local failures = 0
local function fail(text)
  failures = failures + 1
  io.stderr:write('FAIL: ' .. text .. '\n')
end
local function finish()
  io.stderr:write(failures == 0 and 'ok\n' or (failures .. ' failures\n'))
  vim.cmd(failures == 0 and 'qall!' or 'cquit! 1')
end

local ok, err = pcall(function()
  local program = assert(os.getenv('KEL_LSP'), 'KEL_LSP names the server')
  local folder = vim.fn.tempname() .. '-kel'
  vim.fn.mkdir(folder, 'p')
  vim.fn.writefile({ '<SETENGINE text>\r' }, folder .. '/config.txt', 'b')
  -- Line 1 holds a letter of two bytes (one UTF-16 unit) before the missing picture.
  -- Saved with Windows line ends, as the player wants them; Neovim keeps them.
  vim.fn.writefile({ 'Hello <FONT typ=1>w\xc3\xb6rld <IMAGE src=missing.png>\r', '<SETPOSS x=1>\r', '' },
    folder .. '/kel.txt', 'b')
  vim.cmd('edit ' .. vim.fn.fnameescape(folder .. '/kel.txt'))
  local buffer = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({
    cmd = { program },
    root_dir = folder,
    flags = { debounce_text_changes = 0 },
  })
  assert(client, 'the client did not start')
  vim.lsp.buf_attach_client(buffer, client)

  local function wait_for_diagnostics(count)
    return vim.wait(10000, function()
      return #vim.diagnostic.get(buffer) == count
    end, 20)
  end
  if not wait_for_diagnostics(3) then
    fail('expected 3 findings, got ' .. #vim.diagnostic.get(buffer))
  end
  -- Neovim turns the server's UTF-16 columns back into bytes.
  local want = {
    { 0, 12, 'unknown attribute typ of FONT; did you mean type?' },
    { 0, 36, 'no picture entry missing.png' },
    { 1, 1, 'unknown command SETPOSS; did you mean SETPOS?' },
  }
  local got = vim.diagnostic.get(buffer)
  table.sort(got, function(a, b) return a.lnum < b.lnum or (a.lnum == b.lnum and a.col < b.col) end)
  for i, w in ipairs(want) do
    local d = got[i]
    if not d or d.lnum ~= w[1] or d.col ~= w[2] or d.message ~= w[3] then
      fail(string.format('finding %d: want %d:%d %q, got %s', i, w[1], w[2], w[3],
        d and string.format('%d:%d %q', d.lnum, d.col, d.message) or 'none'))
    end
  end

  vim.api.nvim_buf_set_lines(buffer, 0, -1, false, { 'Hello <FONT type=1>w\xc3\xb6rld', 'Bye' })
  if not wait_for_diagnostics(0) then
    fail('the mended document still has ' .. #vim.diagnostic.get(buffer) .. ' findings')
  end

  local uri = vim.uri_from_bufnr(buffer)
  local function labels_at(line_text)
    vim.api.nvim_buf_set_lines(buffer, 2, -1, false, { line_text })
    local answers = vim.lsp.buf_request_sync(buffer, 'textDocument/completion', {
      textDocument = { uri = uri },
      position = { line = 2, character = #line_text },
    }, 5000)
    local labels = {}
    for _, answer in pairs(answers or {}) do
      local items = answer.result and (answer.result.items or answer.result) or {}
      for _, item in ipairs(items) do labels[item.label] = true end
    end
    return labels
  end
  local words = labels_at('<SET')
  for _, word in ipairs({ 'SETENGINE', 'SETPAGEBORDERS', 'SETPOS' }) do
    if not words[word] then fail('completion after <SET lacks ' .. word) end
  end
  if words.FONT then fail('completion after <SET offers FONT') end
  local attributes = labels_at('<SETENGINE ')
  if not attributes.title then fail('completion after <SETENGINE lacks title') end
  if not attributes.jumpy then fail('completion after <SETENGINE lacks jumpy') end

  vim.api.nvim_buf_set_lines(buffer, 2, -1, false, { '<JUMPY text=ticker.txt x=0>' })
  local answers = vim.lsp.buf_request_sync(buffer, 'textDocument/hover', {
    textDocument = { uri = uri },
    position = { line = 2, character = 3 },
  }, 5000)
  local hover = ''
  for _, answer in pairs(answers or {}) do
    if answer.result and answer.result.contents then hover = answer.result.contents.value or '' end
  end
  if not hover:find('JUMPY', 1, true) or not hover:find('starts the bouncing ticker over a text', 1, true) then
    fail('hover on JUMPY shows ' .. vim.inspect(hover))
  end

  vim.lsp.stop_client(client)
  vim.fn.delete(folder, 'rf')
end)
if not ok then fail(tostring(err)) end
finish()
