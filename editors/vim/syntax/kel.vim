" Vim syntax file of KEL's tag language.
" Made by kel-lsp --vim-syntax from the tag table.
if exists('b:current_syntax')
  finish
endif
syn case ignore
syn region kelTag start=/</ end=/>\|$/ oneline keepend contains=kelCommand,kelUnknownCommand,kelAttribute,kelUnknownAttribute,kelValue
syn match kelUnknownCommand /<\s*\zs[^ \t>=]\+\ze\([ \t>]\|$\)/ contained
syn keyword kelCommand FONT BUTTON IMAGE ARTICLE SETPOS NEXTPAGE CTEXT BACKGROUND STATUS SETPAGEBORDERS PLAYMP3 SCROLL PLAYAHX JUMPY ADDFONT SLIDESHOW SETENGINE SCRIPT PAUSE TIME CLS PLAYMOD contained
syn match kelUnknownAttribute /\s\zs[^ \t>="]\+/ contained
syn keyword kelAttribute type color x y sizex sizey src frames fframe lframe p1 p2 p3 transparent text activecolor status backimage key class q data abs imagex imagey align cols INC width height font left right top bottom name background lineheight speed charwidth gforce gforcex file size delay begin repeat deletebackground fit scroll slideshow jumpy exit title at lasts during after image backmove contained
syn match kelValue /=\("[^"]*"\=\|[^ \t>"]*\)/ contained contains=kelColour,kelNumber
syn match kelColour /=\zs\x\{6}\>/ contained
syn match kelNumber /=\zs-\=\d\+\>/ contained
hi def link kelCommand Statement
hi def link kelAttribute Identifier
hi def link kelValue String
hi def link kelColour Constant
hi def link kelNumber Number
hi def link kelUnknownCommand Error
hi def link kelUnknownAttribute Error
let b:current_syntax = 'kel'
