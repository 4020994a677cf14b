" The texts of a presentation folder: every .txt beside a kel.txt.
autocmd BufRead,BufNewFile *.txt if filereadable(expand('<afile>:p:h') . '/kel.txt') | setfiletype kel | endif
