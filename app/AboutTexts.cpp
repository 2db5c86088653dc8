/*
 * Supplies the about dialog's wording as strings compiled into the program: two long texts, a
 * short table of labels and values, and a note that points to the README. The functions take no
 * input and share no state, so they can be called in any order and give the same content each
 * time. None of the strings goes through tr(), so installing a translator does not change them.
 * The version number is spelled out both in the feature text and in the contact table, and the two
 * have to be changed together.
 */
#include "app/AboutTexts.h"

namespace abouttexts {

// The compiler joins the adjacent pieces into one literal, so a line on screen ends only where a
// \n stands; the entry for thumbnail browsing spans two source lines but stays one paragraph. The
// keys are described by hand, so a changed key binding needs an edit here too.
QString features() {
    return QStringLiteral(
        "VELDRIN 4.0.3 —— 快速的图片浏览器\n"
        "\n"
        "【软件特点】\n"
        "· 缩略图浏览：在左边的目录树中选择文件夹，即以缩略图网格列出其中的 JPG、JPEG、GIF、BMP、PNG、TIF "
        "图片；缩略图存入图库，再次打开同一文件夹时不必重新解码，速度很快。\n"
        "· 图像查看：窗口或全屏显示，四种缩放方式：自动适应、适应宽度、适应高度、原始大小。\n"
        "· 动画播放：幻灯片方式自动浏览，每 3 秒换一张，共有十一种切换效果。\n"
        "· 图像调整：向左旋转、向右旋转、上下镜像、左右镜像、自动色阶、去色、负片效果、柔光效果。\n"
        "· 另存为：可把图片保存为 JPG、BMP、PNG、TIF、GIF 等其他格式。\n"
        "· 拷贝图像到剪贴板，或把图片设为桌面墙纸。\n"
        "· 批量缩放：把选中的多张图片一次缩放、转换格式，保存到输出文件夹。\n"
        "· 查询整个目录：把一个文件夹连同全部子文件夹中的图片一起列出。\n"
        "· 在图库中查询：按文件日期或文件名称查找看过的图片。\n"
        "· 显示器检测：全屏显示测试画面，检查显示器的颜色与坏点。\n"
        "· 四种皮肤，可随时切换。\n"
        "\n"
        "【操作说明】\n"
        "缩略图窗口：\n"
        "· 单击缩略图选中它；按住 Ctrl 单击可增选或取消选择；右键单击只选中该图；Ctrl+A 选中全部。\n"
        "· 双击缩略图，或选中后按“查看图像”按钮，打开查看窗口；“动画播放”按钮从第一张开始自动播放。\n"
        "· 转动鼠标滚轮上下滚动缩略图；“刷新图象”按钮重新读取当前文件夹。\n"
        "· “批量缩放”处理当前选中的图片。\n"
        "\n"
        "查看窗口按键：\n"
        "· PgUp 或 Backspace：上一张\n"
        "· PgDn 或 空格：下一张\n"
        "· 方向键：移动图片（图片大于窗口时）\n"
        "· A：自动适应　W：适应宽度　H：适应高度　O：原始大小\n"
        "· F：全屏显示 / 退出全屏\n"
        "· P：开始动画播放\n"
        "· L：向左旋转　R：向右旋转\n"
        "· X：上下镜像　Y：左右镜像\n"
        "· V：自动色阶　B：去色　M：负片效果　G：柔光效果\n"
        "· S：另存为\n"
        "· Esc：关闭查看窗口\n"
        "\n"
        "查看窗口鼠标操作：\n"
        "· 滚轮向下（朝自己）看下一张，向上看上一张。\n"
        "· 图片大于窗口时，按住左键拖动可移动图片。\n"
        "· 双击图片关闭查看窗口。\n"
        "· 右键菜单：缩放方式、旋转、拷贝图像、设为桌面、全屏显示、退出。\n"
        "· 动画播放时，按任意键、转动滚轮或打开右键菜单即停止播放。\n");
}

// The Chinese text says that the English original below it prevails, so the two must stay together
// and in this order. Breaks in mid-sentence, even around a lone "、", have no \n and disappear when
// the pieces are joined.
QString licence() {
    return QStringLiteral(
        "MIT 许可证\n"
        "\n"
        "版权所有 (c) 2026 Veldrin 开发组\n"
        "\n"
        "特此免费授予任何获得本软件及相关文档文件（以下简称“软件”）副本的人不受限制地处理本软件的权利，"
        "包括但不限于使用、复制、修改、合并、发布、分发、再许可和/或出售本软件副本的权利，"
        "并允许向其提供本软件的人这样做，但须符合以下条件：\n"
        "\n"
        "上述版权声明和本许可声明应包含在本软件的所有副本或主要部分中。\n"
        "\n"
        "本软件按“原样”提供，不附带任何明示或暗示的担保，包括但不限于对适销性、特定用途适用性和不侵权的担保。"
        "在任何情况下，作者或版权持有人均不对因本软件或本软件的使用或其他交易而产生、引起或与之相关的任何索赔"
        "、"
        "损害或其他责任承担责任，无论是在合同诉讼、侵权诉讼还是其他诉讼中。\n"
        "\n"
        "（以上中文译文仅供参考，以下列英文原文为准。）\n"
        "\n"
        "MIT License\n"
        "\n"
        "Copyright (c) 2026 The Veldrin developers\n"
        "\n"
        "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
        "associated documentation files (the \"Software\"), to deal in the Software without restriction, "
        "including "
        "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or "
        "sell "
        "copies of the Software, and to permit persons to whom the Software is furnished to do so, subject "
        "to the "
        "following conditions:\n"
        "\n"
        "The above copyright notice and this permission notice shall be included in all copies or "
        "substantial "
        "portions of the Software.\n"
        "\n"
        "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT "
        "NOT "
        "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. "
        "IN NO "
        "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, "
        "WHETHER "
        "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE "
        "SOFTWARE OR "
        "THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n");
}

// Each label already ends in its full-width colon. The licence row refers to the “版权声明” page by
// its title in plain text, so the wording does not follow if that page is renamed.
QList<Contact> contacts() {
    // Only what is true of every copy: no web or mail address is made up here.
    return {
        {QStringLiteral("作者："), QStringLiteral("Veldrin 开发组")},
        {QStringLiteral("版本："), QStringLiteral("VELDRIN 4.0.3")},
        {QStringLiteral("许可证："), QStringLiteral("MIT 许可证（全文见“版权声明”页）")},
        {QStringLiteral("源代码："), QStringLiteral("见源代码附带的 README.md")},
    };
}

// The \n splits the note into two lines at the comma.
QString sourceNote() {
    return QStringLiteral("源代码从哪里获得、问题向哪里反馈，\n请看随源代码附带的 README.md 文件。");
}

} // namespace abouttexts
